// Plays the new launcher that a self-update puts in place and starts: writes the arguments it was
// started with, one a line, to $TOLVAN_HOME/started.txt. The file appears whole or not at all, so
// a test that finds it reads every line.
//
//   start_recorder [ARGUMENT...]

#include <string>

#include "platform/fs.hpp"
#include "platform/os.hpp"
#include "platform/path_text.hpp"

int main(int argc, char** argv) {
    using namespace tolvan;
    const auto home = platform::env_var("TOLVAN_HOME");
    if (!home) return 2;
    const std::vector<std::string> args = platform::program_arguments(argc, argv);
    std::string lines;
    for (std::size_t i = 1; i < args.size(); ++i) lines += args[i] + "\n";
    const auto folder = platform::path_from_utf8(*home);
    return platform::replace_file_atomically(folder / "started.txt", folder / "started.part", lines) ? 0 : 1;
}
