#include "services/download.hpp"

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/file_writer.hpp"
#include "platform/fs.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "services/data_files.hpp"
#include "services/paths_log.hpp"

namespace tolvan::services {
namespace {

using namespace std::chrono_literals;

constexpr auto download_timeout = 1800s;
constexpr const char* checksum_mismatch =
    "the download didn't match the published checksum, so it was thrown away";

// One server's try: the body goes to the emptied temporary file and through the digest.
std::expected<void, std::string> download_from(const std::string& server, const ReleaseEntry& entry,
                                               const fs::path& temp, platform::FileWriter& file,
                                               const DownloadProgress& progress) {
    progress.store(0);
    platform::Digest digest(platform::Digest::Kind::sha256);
    std::uint64_t total = 0;
    const BodyHandlers body{
        // The first try makes the temporary file; a later one empties the file it already holds.
        .on_answer = [&]() -> std::expected<void, std::string> {
            if (file.is_open()) return file.restart();
            auto created = platform::FileWriter::create(temp);
            if (!created) return std::unexpected(std::move(created.error()));
            file = std::move(*created);
            return {};
        },
        .on_chunk = [&](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
            // A body longer than published can never match: stop it before it fills the disk.
            if (entry.size != 0 && total + chunk.size() > entry.size) return std::unexpected(checksum_mismatch);
            digest.update(chunk);
            if (auto written = file.write(chunk); !written) return written;
            total += chunk.size();
            progress.store(total);
            return {};
        },
    };
    auto got = release_get(fmt::format("{}/{}", server, entry.file), download_timeout, body);
    if (!got) {
        StreamFailure& failure = got.error();
        if (failure.broke_off) return std::unexpected(fmt::format("the download broke off ({})", failure.message));
        return std::unexpected(std::move(failure.message));
    }
    if (!*got) return std::unexpected(fmt::format("the file is not on {}", server));
    if ((entry.size != 0 && total != entry.size) || platform::to_hex(digest.finish()) != entry.sha256)
        return std::unexpected(checksum_mismatch);
    return {};
}

// The verified file becomes the target, executable: it is a program (the game or a launcher).
std::expected<void, std::string> put_in_place(platform::FileWriter& file, const fs::path& target) {
    if (auto executable = file.make_executable(); !executable) return executable;
    auto committed = file.commit(target);
    if (!committed) (void)file.close();  // a failed move leaves the verified file where it is
    return committed;
}

fs::path moved_aside_path(const fs::path& executable) { return platform::with_extension(executable, "old"); }

// A new launcher being copied beside the executable, before it takes the executable's name.
fs::path incoming_path(const fs::path& executable) { return platform::with_extension(executable, "new"); }

std::expected<void, std::string> copy_beside(const fs::path& new_file, platform::FileWriter& copy) {
    if (auto written = copy.write_content_of(new_file); !written) return written;
    return copy.make_executable();
}

}  // namespace

std::expected<void, std::string> download_release_file(const ReleaseEntry& entry, const fs::path& target,
                                                       const DownloadProgress& progress) {
    if (target.has_parent_path()) {
        if (auto made = platform::create_folders(target.parent_path()); !made) return made;
    }
    const fs::path temp = platform::with_extension(target, "part");
    platform::FileWriter file;
    std::string last_message;
    // The temporary file stays held from the first answer to the end, so that no other launcher
    // writes into it between two tries.
    for (const std::string& server : release_servers()) {
        auto attempt = download_from(server, entry, temp, file, progress);
        if (attempt) return put_in_place(file, target);
        last_message = std::move(attempt.error());
    }
    file.discard();
    return std::unexpected(std::move(last_message));
}

std::expected<fs::path, std::string> download_launcher_update(const ReleaseEntry& entry,
                                                             const DownloadProgress& progress) {
    const fs::path target = updates_dir() / fmt::format("{}{}{}", data_names::launcher_update, entry.version, ".exe");
    if (auto downloaded = download_release_file(entry, target, progress); !downloaded)
        return std::unexpected(std::move(downloaded.error()));
    return target;
}

std::expected<void, platform::SwapFailure> put_launcher_copy(const fs::path& source, const fs::path& executable) {
    const auto failed = [](std::string why) {
        return std::unexpected(platform::SwapFailure{.aside = false, .message = std::move(why)});
    };
    auto copy = platform::FileWriter::create(incoming_path(executable));
    if (!copy) return failed(std::move(copy.error()));
    if (auto copied = copy_beside(source, *copy); !copied) {
        copy->discard();
        return failed(std::move(copied.error()));
    }
    auto committed = copy->commit_keeping(executable, moved_aside_path(executable));
    if (!committed) copy->discard();
    return committed;
}

std::expected<void, std::string> replace_and_restart(const fs::path& new_file,
                                                     const std::vector<std::string>& arguments) {
    auto executable = platform::executable_path();
    if (!executable) return std::unexpected(std::move(executable.error()));
    if (auto placed = put_launcher_copy(new_file, *executable); !placed) {
        if (placed.error().aside)
            return std::unexpected(fmt::format(
                "couldn't move the running launcher aside ({}); is it in a protected folder?", placed.error().message));
        return std::unexpected(fmt::format("couldn't put the new launcher in place ({})", placed.error().message));
    }

    // Started with our own standard handles and not waited for: the caller ends this program.
    auto started = platform::spawn(*executable, {arguments.begin(), arguments.end()});
    if (!started) return std::unexpected(fmt::format("the new launcher didn't start ({})", started.error()));
    return {};
}

void cleanup_old_update() {
    if (auto executable = platform::executable_path()) {
        (void)platform::remove_file(moved_aside_path(*executable));
        (void)platform::remove_file(incoming_path(*executable));  // a copy that was cut short
    }
    std::error_code ec;
    fs::remove_all(updates_dir(), ec);
}

}  // namespace tolvan::services
