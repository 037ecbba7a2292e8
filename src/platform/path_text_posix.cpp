#include "platform/path_text.hpp"

#include "platform/text.hpp"

namespace tolvan::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return make_valid_utf8(path.native()); }

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    return canonical;
}

SystemText system_text(const std::filesystem::path& path) { return path.native(); }

SystemText system_text(std::string_view utf8) { return std::string(utf8); }

std::optional<std::string> path_to_utf8_exact(const std::filesystem::path& path) {
    if (!is_valid_utf8(path.native())) return std::nullopt;
    return path.native();
}

}  // namespace tolvan::platform
