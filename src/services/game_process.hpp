#pragma once
// The installed game started as a child process for one account, and the lines it writes.

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/guarded.hpp"
#include "platform/process.hpp"
#include "services/accounts.hpp"

namespace tolvan::services {

namespace fs = std::filesystem;

// The game's output lines without their line ends, standard output and standard error
// interleaved as they arrive. Every handle shares one list.
class GameOutput {
public:
    GameOutput() : shared_(std::make_shared<platform::Guarded<std::deque<std::string>>>()) {}
    // A broken lock drops the line.
    void append(std::string line) const;
    // Every line so far, leaving the list empty; none when the lock is broken.
    std::vector<std::string> take_all() const;
    // The oldest lines, as many as there are but at most `lines` of them, and no more once they
    // hold `bytes` (always one line when there is one); the rest stay for the next take.
    std::vector<std::string> take_first(std::size_t lines, std::size_t bytes) const;
    // How many lines wait to be taken; 0 when the lock is broken.
    std::size_t waiting() const;

private:
    std::shared_ptr<platform::Guarded<std::deque<std::string>>> shared_;
};

// A started game. Its output pipes belong to the reader threads; releasing it leaves the game
// running.
class GameProcess {
public:
    explicit GameProcess(platform::Child child) : child_(std::move(child)) {}
    int pid() const { return child_.pid(); }
    // Without waiting: none while it runs, its exit code once it has ended (128 + the signal for
    // one ended by a signal), or the system's text when the question fails.
    std::expected<std::optional<std::uint32_t>, std::string> try_wait();

private:
    platform::Child child_;
};

// Starts `game_exe` in the data folder with the account's name, id and token on its command line
// and one reader thread per output pipe appending to `output`.
std::expected<GameProcess, std::string> start_game_process(const SavedAccount& account, const fs::path& game_exe,
                                                           GameOutput output);

// The body of one reader thread: lines until the end of the stream or a read failure, whichever
// comes first; what is not UTF-8 in a line is replaced by U+FFFD.
void game_output_reader(platform::PipeReader pipe, GameOutput output);

// "exit code: 1", or "exit code: 0xc0000005" for a code with bit 31 set.
std::string exit_status_text(std::uint32_t code);

}  // namespace tolvan::services
