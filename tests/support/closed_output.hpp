#pragma once
// A child whose standard output is a pipe that nobody reads any more, as in `PROGRAM | head -0`:
// every write to it fails. For the tests of commands that must do their work all the same.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvan::test {

// Runs `program` in `working_dir` with this process's environment, its standard input empty and
// its standard error written to `err_file`, and waits for it. The exit code (128 + the signal when
// a signal ended it), or why it could not be started.
std::expected<int, std::string> run_into_closed_pipe(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args,
                                                     const std::filesystem::path& working_dir,
                                                     const std::filesystem::path& err_file);

}  // namespace tolvan::test
