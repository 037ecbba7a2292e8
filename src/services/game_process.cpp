#include "services/game_process.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <fmt/format.h>
#include <string_view>

#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/text.hpp"
#include "services/game_files.hpp"
#include "services/job_slot.hpp"
#include "services/paths_log.hpp"

namespace tolvan::services {
namespace {

constexpr std::size_t reader_buffer = 8192;

// One line's bytes, its "\n" included when it has one: the line end taken off, and what is not
// UTF-8 replaced, so that a line in another code page (a folder under an accented user name) is
// shown and the lines after it, a crash report among them, still come.
void deliver(std::string_view line, const GameOutput& output) {
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
        if (line.ends_with('\r')) line.remove_suffix(1);
    }
    output.append(platform::is_valid_utf8(line) ? std::string(line) : platform::make_valid_utf8(line));
}

// The rest of a stream read and thrown away. Closing the pipe instead would make the game's next
// write to it end the game (SIGPIPE), where the game must go on.
void discard_rest(platform::PipeReader& pipe, std::span<char> buffer) {
    for (;;) {
        auto n = pipe.read(buffer);
        if (!n || *n == 0) return;
    }
}

void read_lines(platform::PipeReader& pipe, const GameOutput& output) {
    std::array<char, reader_buffer> buffer;
    std::string pending;           // bytes read but not yet delivered
    std::size_t searched = 0;      // how much of `pending` holds no "\n"
    for (;;) {
        auto n = pipe.read(buffer);
        if (!n) return;
        if (*n == 0) {
            if (!pending.empty()) deliver(pending, output);
            return;
        }
        pending.append(buffer.data(), *n);
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', searched)) != std::string::npos; searched = start) {
            deliver(std::string_view(pending).substr(start, end + 1 - start), output);
            start = end + 1;
        }
        pending.erase(0, start);
        searched = pending.size();
    }
}

std::string start_failure(const fs::path& game_exe, std::string_view why) {
    return fmt::format("couldn't start {} ({})", platform::path_to_utf8(game_exe), why);
}

void start_reader(int fd, const GameOutput& output) {
    // The game is already running and the launcher must go on: without a thread the pipe's end
    // is closed with the reader that would have read it, and what the game writes there is lost.
    (void)start_thread([pipe = platform::PipeReader(fd), output]() mutable { game_output_reader(std::move(pipe), output); });
}

}  // namespace

void GameOutput::append(std::string line) const {
    shared_->with([&](std::deque<std::string>& lines) { lines.push_back(std::move(line)); });
}

std::vector<std::string> GameOutput::take_all() const {
    std::deque<std::string> all;  // made outside the lock: an empty deque already holds memory
    shared_->with([&](std::deque<std::string>& lines) { lines.swap(all); });
    return std::vector<std::string>(std::make_move_iterator(all.begin()), std::make_move_iterator(all.end()));
}

std::vector<std::string> GameOutput::take_first(std::size_t lines, std::size_t bytes) const {
    // Room made before the lock: the readers wait only for the moves, and a failure to get the
    // memory cannot break the list for good.
    std::vector<std::string> taken;
    taken.reserve(std::min(lines, waiting()));
    const std::size_t most = std::min(lines, taken.capacity());  // never grown under the lock
    shared_->with([&](std::deque<std::string>& waiting_lines) {
        std::size_t size = 0;
        auto end = waiting_lines.begin();
        while (end != waiting_lines.end() && taken.size() < most && (taken.empty() || size < bytes)) {
            size += end->size();
            taken.push_back(std::move(*end++));
        }
        waiting_lines.erase(waiting_lines.begin(), end);
    });
    return taken;
}

std::size_t GameOutput::waiting() const {
    return shared_->with([](const std::deque<std::string>& lines) { return lines.size(); }).value_or(0);
}

std::expected<std::optional<std::uint32_t>, std::string> GameProcess::try_wait() {
    auto polled = child_.poll_exit();
    if (!polled) return std::unexpected(polled.error());
    if (!*polled) return std::nullopt;
    return static_cast<std::uint32_t>(**polled);
}

std::expected<GameProcess, std::string> start_game_process(const SavedAccount& account, const fs::path& game_exe,
                                                           GameOutput output) {
    // The name comes from the profile service, the id and the token from the sign-in. The start
    // would refuse any of them that cannot reach the game whole; here the refusal names which,
    // before anything is made or started.
    const std::pair<const char*, const std::string*> from_outside[] = {
        {"player name", &account.name}, {"player id", &account.uuid}, {"access token", &account.token}};
    for (const auto& [what, value] : from_outside) {
        if (!platform::ProcessArg(*value).passes_whole())
            return std::unexpected(
                start_failure(game_exe, fmt::format("the {} holds a NUL character, which no program can be given", what)));
    }

    // The game runs inside the data folder, so a relative data folder would point it one level
    // too deep: it gets the absolute form, as do the working folder and the program itself.
    std::error_code ec;
    const fs::path data = fs::absolute(data_dir(), ec);
    const fs::path home = ec ? data_dir() : data;
    (void)platform::create_folders(home);

    const fs::path program = fs::absolute(game_exe, ec);
    const fs::path run = ec ? game_exe : program;
    platform::mark_executable(run);

    const std::vector<platform::ProcessArg> args = {
        "--gameDir",    home,
        "--assetsDir",  home / "assets",
        "--assetIndex", asset_index_id,
        "--version",    game_version,
        "--username",   account.name,
        "--uuid",       account.uuid,
        "--accessToken", account.token,
        "--userType",   "msa",
    };
    platform::SpawnOptions options;
    options.working_dir = home;
    options.pipe_output = true;
    options.null_input = true;
    options.close_other_fds = true;
    options.no_window = true;
    auto child = platform::spawn(run, args, options);
    if (!child) return std::unexpected(start_failure(game_exe, child.error()));

    start_reader(child->take_output_fd(), output);
    start_reader(child->take_error_fd(), output);
    return GameProcess(std::move(*child));
}

void game_output_reader(platform::PipeReader pipe, GameOutput output) {
    try {
        read_lines(pipe, output);
    } catch (...) {
        // This pipe's lines stop, and the game and the other reader go on.
        try {
            std::array<char, reader_buffer> buffer;
            discard_rest(pipe, buffer);
        } catch (...) {
        }
    }
}

std::string exit_status_text(std::uint32_t code) {
    if (code & 0x8000'0000u) return fmt::format("exit code: 0x{:x}", code);
    return fmt::format("exit code: {}", code);
}

}  // namespace tolvan::services
