#pragma once
// Child processes: started from a path or a name looked up on PATH, optionally with their
// standard output and standard error piped back.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/path_text.hpp"

namespace tolvan::platform {

// One word of a child's command line, or the value of one of its environment variables: a text,
// or a path, which reaches the child as the system spells the path, also where that is not valid
// text. `+` joins two into one word.
class ProcessArg {
public:
    ProcessArg(const char* text) : system_(system_text(std::string_view(text))) {}
    ProcessArg(std::string_view text) : system_(system_text(text)) {}
    ProcessArg(const std::string& text) : system_(system_text(std::string_view(text))) {}
    // Only a path itself is taken as one: text that would also make a path stays text.
    template <std::same_as<std::filesystem::path> Path>
    ProcessArg(const Path& path) : system_(system_text(path)) {}

    const SystemText& system() const { return system_; }
    // Whether a child can be given it whole: a command line or an environment ends each word at
    // a NUL character, so one inside would cut the word there.
    bool passes_whole() const { return system_.find(SystemText::value_type{}) == SystemText::npos; }
    // For messages: UTF-8, with what is not valid text replaced.
    std::string text() const { return path_to_utf8(std::filesystem::path(system_)); }

    friend ProcessArg operator+(ProcessArg first, const ProcessArg& second) {
        first.system_ += second.system_;
        return first;
    }

private:
    SystemText system_;
};

struct SpawnOptions {
    std::optional<std::filesystem::path> working_dir;
    std::vector<std::pair<std::string, ProcessArg>> env;  // set on top of this process's environment
    bool pipe_output = false;  // standard output and standard error go to pipes instead of ours
    bool null_input = false;   // standard input reads nothing instead of ours
    bool null_output = false;  // standard output and standard error are discarded (without `pipe_output`)
    // Nothing but the three standard streams reaches the child, whatever this process has open
    // without close-on-exec (a lock file, a socket), so no holder outlives us through it.
    bool close_other_fds = false;
    // No console window opens for a console program (Windows' CREATE_NO_WINDOW); nothing elsewhere.
    bool no_window = false;
    // The arguments joined by spaces as they stand, for a program that parses its command line
    // its own way (Windows' cmd); elsewhere, and without it, each argument arrives intact.
    bool verbatim_args = false;
    // The system ends the child when this process ends, however it ends (a kill included), so
    // that a helper never goes on working for a program that is gone. On Windows its processes
    // share a job that ends with ours; on Linux the child is ended with the thread that started
    // it, which must therefore wait for it.
    bool end_with_parent = false;
};

class Child {
public:
    Child() = default;
    Child(int pid, int out_fd, int err_fd, std::intptr_t process = 0)
        : pid_(pid), out_fd_(out_fd), err_fd_(err_fd), process_(process) {}
    Child(Child&& other) noexcept { *this = std::move(other); }
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();  // closes the pipes; neither waits for nor ends the process

    int pid() const { return pid_; }
    // The read ends of the pipes (-1 without `pipe_output`). Taking one hands over its closing.
    int take_output_fd() { return std::exchange(out_fd_, -1); }
    int take_error_fd() { return std::exchange(err_fd_, -1); }

    // The exit code once the process has ended (128 + the signal number when a signal ended it).
    std::optional<int> try_wait();
    int wait();
    // Like `try_wait`, but a failure of the question itself is reported: the system's text and
    // its number, "No child processes (os error 10)".
    std::expected<std::optional<int>, std::string> poll_exit();

private:
    int pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::intptr_t process_ = 0;  // the system's handle of the process, where it has one
    std::optional<int> exit_code_;
};

// Both pipes of a `pipe_output` child read to their ends together, so that a child filling one
// while we wait on the other cannot stall; the pipes are taken from the child.
struct CapturedOutput {
    std::string out;
    std::string err;
};
CapturedOutput capture_output(Child& child);

// The reading end of a pipe, owned: closed when released.
class PipeReader {
public:
    explicit PipeReader(int fd) : fd_(fd) {}
    PipeReader(PipeReader&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    PipeReader& operator=(PipeReader&& other) noexcept;
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader();

    // Up to `buffer.size()` bytes, 0 at the end of the stream; an interrupted read is retried.
    std::expected<std::size_t, std::string> read(std::span<char> buffer);

private:
    int fd_ = -1;
};

// Gives the file the execute permission its readers have, where the system needs that before it
// runs a program (a downloaded file is written without it). Failures are left to the start.
void mark_executable(const std::filesystem::path& program);

// `program` containing a "/" (or, on Windows, a "\\") is run as that path; otherwise it is looked up
// on PATH (on Windows with ".exe" or ".com" added when it has no extension). Nothing is started
// when the program, an argument, the working folder or an environment setting cannot reach the
// child whole (a NUL character in it, or an "=" in a variable's name): the message names which.
std::expected<Child, std::string> spawn(const ProcessArg& program, const std::vector<ProcessArg>& args,
                                        const SpawnOptions& options = {});

}  // namespace tolvan::platform
