#include "support/closed_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "support/closed_stream.hpp"
#include "support/spawn_posix.hpp"

namespace tolvan::test {

std::expected<int, std::string> run_into_closed_pipe(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     const std::filesystem::path& working_dir,
                                                     const std::filesystem::path& err_file) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected("no pipe");
    ::close(ends[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto started = spawn_with(program, args, actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (!started) return std::unexpected(std::move(started.error()));
    return wait_for_child(*started);
}

}  // namespace tolvan::test
