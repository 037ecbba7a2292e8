#include "platform/file_writer.hpp"

namespace tolvan::platform {

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
    if (this != &other) {
        (void)close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

FileWriter::~FileWriter() { (void)close(); }

std::expected<void, std::string> FileWriter::commit(const std::filesystem::path& target, bool sync_target_folder) {
    if (auto flushed = flush(); !flushed) return flushed;
    if (auto moved = rename_over(path_, target); !moved) return moved;
    auto synced = sync_target_folder ? sync_folder(target.parent_path()) : std::expected<void, std::string>();
    (void)close();  // the data is on the disk already: a late close error loses nothing
    return synced;
}

std::vector<std::expected<void, std::string>> FileWriter::commit_together(std::span<const Placement> files) {
    std::vector<std::expected<void, std::string>> results = flush_all(files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!results[i]) continue;
        FileWriter& file = *files[i].file;
        results[i] = rename_over(file.path_, files[i].target);
        if (results[i]) (void)file.close();  // the data is on the disk already
    }
    return results;
}

std::expected<void, SwapFailure> FileWriter::commit_keeping(const std::filesystem::path& target,
                                                            const std::filesystem::path& previous) {
    if (auto flushed = flush(); !flushed) return std::unexpected(SwapFailure{.aside = false, .message = flushed.error()});
    if (auto swapped = swap_in(path_, target, previous); !swapped) return swapped;
    // The new file has its name now and nothing can be undone: a folder that wouldn't flush only
    // leaves the renames to the system's own schedule.
    (void)sync_folder(target.parent_path());
    (void)close();
    return {};
}

}  // namespace tolvan::platform
