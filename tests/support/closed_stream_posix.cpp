#include "support/closed_stream.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "support/spawn_posix.hpp"

extern char** environ;

namespace tolvan::test {

std::expected<int, std::string> start_with_closed_stream(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args,
                                                         const std::filesystem::path& working_dir, int closed,
                                                         const std::filesystem::path& out_file,
                                                         const std::filesystem::path& err_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    const struct {
        int fd;
        const char* path;
        int flags;
    } streams[] = {{0, "/dev/null", O_RDONLY},
                   {1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC},
                   {2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC}};
    for (const auto& stream : streams) {
        if (stream.fd == closed) posix_spawn_file_actions_addclose(&actions, stream.fd);
        else posix_spawn_file_actions_addopen(&actions, stream.fd, stream.path, stream.flags, 0600);
    }
    auto started = spawn_with(program, args, actions);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

std::expected<int, std::string> spawn_with(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           const posix_spawn_file_actions_t& actions) {
    std::vector<std::string> argv_text = {program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    if (started != 0) return std::unexpected(std::string(std::strerror(started)));
    return pid;
}

int wait_for_child(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

std::string descriptor_target(int pid, int fd) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
    return ec ? std::string() : target.string();
}

}  // namespace tolvan::test
