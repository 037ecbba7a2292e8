/*
 * Holds the flush hook that all flushes pass through, and the file helpers shared by every system.
 * flush_to_disk calls whatever `flusher` holds and adds the path to a failure.
 * replace_files_together takes each file through FileWriter's create, write and flush, then
 * commits them in order and discards the writers, and only then flushes the parent folders.
 */
#include "platform/fs.hpp"

#include <fmt/format.h>

#include <vector>

#include "platform/file_writer.hpp"
#include "platform/flush.hpp"
#include "platform/native_file.hpp"
#include "platform/path_text.hpp"

namespace tolvan::platform {

// Starts as the system's own flush, so outside a test every flush_to_disk reaches system_flush.
std::atomic<Flusher> flusher = system_flush;

std::expected<void, std::string> flush_to_disk(const Flush& flush) {
    auto flushed = flusher.load()(flush);
    if (!flushed)
        return std::unexpected(fmt::format("couldn't write {} to the disk ({})", path_to_utf8(flush.path), flushed.error()));
    return {};
}

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
    return write_whole_file(path, bytes);
}

std::expected<void, std::string> replace_file_atomically(const fs::path& path, const fs::path& temp,
                                                         std::string_view bytes) {
    const FileContent file{path, temp, bytes};
    return replace_files_together(std::span(&file, 1));
}

std::expected<void, std::string> replace_files_together(std::span<const FileContent> files) {
    std::vector<FileWriter> writers;
    writers.reserve(files.size());
    std::expected<void, std::string> done;
    for (const FileContent& file : files) {
        auto created = FileWriter::create(file.temp);
        if (!created) {
            done = std::unexpected(std::move(created.error()));
            break;
        }
        FileWriter& writer = writers.emplace_back(std::move(*created));
        done = writer.write(std::span(reinterpret_cast<const std::uint8_t*>(file.bytes.data()), file.bytes.size()));
        // A full disk may show only when the bytes are flushed: every file is whole on the disk
        // before the first one moves.
        if (done) done = writer.flush();
        if (!done) break;
    }
    // Commits run only once every file is written and flushed; the first failed commit stops the
    // rest, so the paths after it keep their old files.
    for (std::size_t i = 0; done && i < writers.size(); ++i) done = writers[i].commit(files[i].path, false);
    // A writer that moved into place is closed already, so this leaves the moved files alone.
    for (FileWriter& writer : writers) writer.discard();
    if (!done) return done;
    // Each folder is flushed once per run of neighbouring files in it: paths a/x, a/y, b/z give
    // two flushes, while a/x, b/z, a/y give three.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path folder = files[i].path.parent_path();
        if (i > 0 && folder == files[i - 1].path.parent_path()) continue;
        if (auto synced = sync_folder(folder); !synced) return synced;
    }
    return {};
}

bool file_holds(const fs::path& path, std::string_view bytes) {
    // A longer file fails as too long, so it yields false without being read whole.
    auto content = read_regular_file(path, bytes.size());
    return content && *content == bytes;
}

std::expected<void, std::string> create_folders(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return std::unexpected(error_text(ec));
    return {};
}

fs::path with_extension(const fs::path& path, std::string_view extension) {
    fs::path out = path;
    // replace_extension adds the dot when it is missing: "a/b.tar.gz" with "sig" or ".sig" becomes
    // "a/b.tar.sig".
    out.replace_extension(fs::path(std::string(extension)));
    return out;
}

}  // namespace tolvan::platform
