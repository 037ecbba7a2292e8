#include "platform/fs.hpp"

#include "platform/native_file.hpp"

namespace tolvan::platform {

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
    return write_whole_file(path, bytes, false);
}

std::expected<void, std::string> replace_file_atomically(const fs::path& path, const fs::path& temp,
                                                         std::string_view bytes) {
    // The data reaches the disk before the rename, so a crash leaves the old file or the new one.
    if (auto written = write_whole_file(temp, bytes, true); !written) return written;
    return rename_over(temp, path);
}

std::expected<void, std::string> create_folders(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return std::unexpected(error_text(ec));
    return {};
}

fs::path with_extension(const fs::path& path, std::string_view extension) {
    fs::path out = path;
    out.replace_extension(fs::path(std::string(extension)));
    return out;
}

}  // namespace tolvan::platform
