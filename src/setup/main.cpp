#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os.hpp"
#include "platform/text.hpp"
#include "setup/cli.hpp"
#include "setup/windows_entry.hpp"

int main(int argc, char** argv) {
    using namespace tolvan;
    // Before anything opens a file, on every way into the program: a file that took the number of
    // a closed standard output would get the console's lines written into it. Rather no run at
    // all than one that may corrupt what it writes.
    if (!platform::open_missing_standard_streams()) std::_Exit(1);
    // The program works on its arguments as text; bytes that are not UTF-8 are replaced rather
    // than allowed to end it.
    std::vector<std::string> args = platform::program_arguments(argc, argv);
    for (std::string& arg : args) arg = platform::make_valid_utf8(arg);

    if (!setup::run_cli(args)) setup::run_windows(args);
    // Job threads may still be running: end without the destructors they might be using.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}
