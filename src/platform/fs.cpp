#include "platform/fs.hpp"

#include "platform/file_writer.hpp"
#include "platform/native_file.hpp"

namespace tolvan::platform {

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
    return write_whole_file(path, bytes);
}

std::expected<void, std::string> replace_file_atomically(const fs::path& path, const fs::path& temp,
                                                         std::string_view bytes) {
    auto file = FileWriter::create(temp);
    if (!file) return std::unexpected(std::move(file.error()));
    auto done = file->write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (done) done = file->commit(path);
    if (!done) file->discard();
    return done;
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
