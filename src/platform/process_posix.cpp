#include "platform/process.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <set>
#include <string_view>
#include <vector>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fs.hpp"
#include "platform/native_process.hpp"

extern char** environ;

namespace tolvan::platform {
namespace {

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

}  // namespace

void close_descriptor(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A POSIX child is known by its pid alone: there is no handle to let go of.
void release_process(std::intptr_t& process) { process = 0; }

namespace {

// Where a name without a "/" is run from: each folder of our PATH in turn, as posix_spawnp looks.
std::vector<std::string> program_candidates(const std::string& path) {
    if (path.find('/') != std::string::npos) return {path};
    const char* search = std::getenv("PATH");
    std::string_view folders = search ? search : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    for (;;) {
        const std::size_t end = folders.find(':');
        const std::string_view folder = folders.substr(0, end);
        candidates.push_back(std::string(folder.empty() ? "." : folder) + "/" + path);
        if (end == std::string_view::npos) break;
        folders.remove_prefix(end + 1);
    }
    return candidates;
}

// A child that the system ends with the starting thread (PR_SET_PDEATHSIG), which posix_spawn
// cannot ask for: fork, and between fork and exec only calls that are safe there. The exec's
// failure comes back through a pipe that the exec closes.
std::expected<pid_t, int> fork_tied(const std::vector<std::string>& candidates, char** argv, char** envp,
                                    const SpawnOptions& options, int out_write, int err_write) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
    rlimit files{};
    const int last_fd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                            ? static_cast<int>(files.rlim_cur) - 1
                            : 65535;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(err);
    }
    if (pid == 0) {
        const auto fail = [&](int err) {
            (void)!::write(report[1], &err, sizeof err);
            ::_exit(127);
        };
        const auto open_over = [&](int target, int flags) {
            const int fd = ::open("/dev/null", flags);
            if (fd < 0 || ::dup2(fd, target) < 0) fail(errno);
            if (fd != target) ::close(fd);
        };
        if (out_write >= 0 && (::dup2(out_write, STDOUT_FILENO) < 0 || ::dup2(err_write, STDERR_FILENO) < 0))
            fail(errno);
        if (options.null_input) open_over(STDIN_FILENO, O_RDONLY);
        if (options.null_output && out_write < 0) {
            open_over(STDOUT_FILENO, O_WRONLY);
            if (::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) fail(errno);
        }
        if (options.working_dir && ::chdir(options.working_dir->c_str()) != 0) fail(errno);
        // Closed by the exec, so that the report pipe stays open until then.
        if (options.close_other_fds && ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            for (int fd = STDERR_FILENO + 1; fd <= last_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        // Asked before the parent's end can be missed: a parent already gone shows as another.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
        if (::getppid() != parent) ::_exit(127);
        int err = ENOENT;
        bool denied = false;
        for (const std::string& candidate : candidates) {
            ::execve(candidate.c_str(), argv, envp);
            err = errno;
            if (err == EACCES) denied = true;
            else if (err != ENOENT && err != ENOTDIR) break;
        }
        fail(denied && (err == ENOENT || err == ENOTDIR) ? EACCES : err);
    }
    ::close(report[1]);
    int err = 0;
    ssize_t n;
    do n = ::read(report[0], &err, sizeof err);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(err);
    }
    return pid;
}

}  // namespace

std::optional<int> Child::try_wait() {
    if (exit_code_ || pid_ < 0) return exit_code_;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) exit_code_ = exit_code_of(status);
    return exit_code_;
}

std::expected<std::optional<int>, std::string> Child::poll_exit() {
    if (exit_code_ || pid_ < 0) return exit_code_;
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r < 0) return std::unexpected(fmt::format("{} (os error {})", error_text(errno), errno));
    if (r == pid_) exit_code_ = exit_code_of(status);
    return exit_code_;
}

int Child::wait() {
    while (!exit_code_ && pid_ >= 0) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, 0);
        if (r == pid_) exit_code_ = exit_code_of(status);
        else if (r < 0 && errno != EINTR) exit_code_ = -1;
    }
    return exit_code_.value_or(-1);
}

CapturedOutput capture_output(Child& child) {
    CapturedOutput captured;
    struct Stream {
        int fd;
        std::string* into;
    } streams[2] = {{child.take_output_fd(), &captured.out}, {child.take_error_fd(), &captured.err}};
    char buffer[65536];
    for (;;) {
        pollfd fds[2];
        nfds_t count = 0;
        for (const Stream& s : streams)
            if (s.fd >= 0) fds[count++] = {s.fd, POLLIN, 0};
        if (count == 0) break;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            Stream& s = streams[0].fd == fds[i].fd ? streams[0] : streams[1];
            const ssize_t n = ::read(s.fd, buffer, sizeof buffer);
            if (n > 0) s.into->append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR) close_descriptor(s.fd);
        }
    }
    for (Stream& s : streams) close_descriptor(s.fd);
    return captured;
}

std::expected<Child, std::string> start_child(const ProcessArg& program, const std::vector<ProcessArg>& args,
                                              const SpawnOptions& options) {
    const std::string& path = program.system();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.system().c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> env_lines;
    {
        std::set<std::string, std::less<>> overridden;
        for (const auto& setting : options.env) overridden.insert(setting.first);
        for (char** e = environ; *e; ++e) {
            std::string_view line(*e);
            if (!overridden.contains(line.substr(0, line.find('=')))) env_lines.emplace_back(line);
        }
        for (const auto& [name, value] : options.env) env_lines.push_back(name + "=" + value.system());
    }
    std::vector<char*> envp;
    for (auto& line : env_lines) envp.push_back(line.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    auto cleanup = [&] {
        posix_spawn_file_actions_destroy(&actions);
        for (int* fd : {&out_pipe[1], &err_pipe[1]}) close_descriptor(*fd);
    };
    if (options.pipe_output) {
        if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
            const int err = errno;
            close_descriptor(out_pipe[0]);
            close_descriptor(err_pipe[0]);
            cleanup();
            return std::unexpected(error_text(err));
        }
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    }
    if (options.null_input) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.null_output && !options.pipe_output) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());
    if (options.close_other_fds) posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    pid_t pid = -1;
    const bool by_path = path.find('/') != std::string::npos;
    int rc = 0;
    if (options.end_with_parent) {
        const auto tied = fork_tied(program_candidates(path), argv.data(), envp.data(), options, out_pipe[1],
                                    err_pipe[1]);
        if (tied) pid = *tied;
        else rc = tied.error();
    } else {
        rc = by_path ? posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data())
                     : posix_spawnp(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    }
    cleanup();
    if (rc != 0) {
        close_descriptor(out_pipe[0]);
        close_descriptor(err_pipe[0]);
        return std::unexpected(error_text(rc));
    }
    return Child(pid, out_pipe[0], err_pipe[0]);
}

std::expected<std::size_t, std::string> PipeReader::read(std::span<char> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(error_text(errno));
    }
}

void mark_executable(const std::filesystem::path& program) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::perms perms = fs::status(program, ec).permissions();
    if (ec || (perms & fs::perms::owner_exec) != fs::perms::none) return;
    fs::perms add = fs::perms::owner_exec;
    if ((perms & fs::perms::group_read) != fs::perms::none) add |= fs::perms::group_exec;
    if ((perms & fs::perms::others_read) != fs::perms::none) add |= fs::perms::others_exec;
    fs::permissions(program, add, fs::perm_options::add, ec);
}

}  // namespace tolvan::platform
