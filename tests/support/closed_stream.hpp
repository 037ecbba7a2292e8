#pragma once
// A child started with one of its standard descriptors closed, as by `program >&-` or `<&-`, a
// service manager or a cron line, and a look at what its descriptors name while it runs.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvan::test {

// Starts `program` in `working_dir` with this process's environment and descriptor `closed` (0, 1
// or 2) closed. Of the other two, standard input reads the null device and standard output and
// error go to `out_file` and `err_file`. The child's process id, or why it could not be started.
std::expected<int, std::string> start_with_closed_stream(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args,
                                                         const std::filesystem::path& working_dir, int closed,
                                                         const std::filesystem::path& out_file,
                                                         const std::filesystem::path& err_file);

// Waits for the child to end: its exit code, or 128 + the signal that ended it.
int wait_for_child(int pid);

// What descriptor `fd` of the running process `pid` is open on ("/dev/null", a file's path,
// "socket:[...]"); empty when it has none.
std::string descriptor_target(int pid, int fd);

}  // namespace tolvan::test
