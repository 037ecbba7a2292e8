#include "platform/os.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <thread>

#include "platform/fs.hpp"

namespace tolvan::platform {

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::filesystem::path(std::string(value));
}

bool open_missing_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number, which is this one as those below it are open by now; inherited
        // by the programs this one starts, as a standard stream is.
        if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return false;
    }
    return true;
}

std::expected<std::filesystem::path, std::string> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(error_text(ec));
    return path;
}

std::vector<std::string> command_line_args() {
    auto bytes = read_file("/proc/self/cmdline");
    std::vector<std::string> args;
    if (!bytes) return args;
    // Each argument ends in a NUL, the last one included.
    for (std::size_t start = 0; start < bytes->size();) {
        const std::size_t end = bytes->find('\0', start);
        if (end == std::string::npos) {
            args.push_back(bytes->substr(start));
            break;
        }
        args.push_back(bytes->substr(start, end - start));
        start = end + 1;
    }
    return args;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

// Standard output already is the parent's terminal or pipe.
void attach_parent_console() {}

namespace {

void on_broken_pipe(int) {}

}  // namespace

void survive_closed_output() {
    // A handler rather than SIG_IGN: a caught signal goes back to its default in a program this
    // one starts, while an ignored one would stay ignored there (the game must not inherit that).
    struct sigaction action = {};
    action.sa_handler = on_broken_pipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    (void)sigaction(SIGPIPE, &action, nullptr);
}

unsigned processor_count() {
    // The processors this process may run on, so that `taskset` limits it like a smaller machine.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace tolvan::platform
