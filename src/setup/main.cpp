#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/text.hpp"
#include "setup/cli.hpp"
#include "setup/version.hpp"

int main(int argc, char** argv) {
    // The program works on its arguments as text; bytes that are not UTF-8 are replaced rather
    // than allowed to end it.
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(tolvan::platform::make_valid_utf8(argv[i]));

    if (!tolvan::setup::run_cli(args))
        fmt::print("Tolvan Launcher {}: the windows are not built yet\n", tolvan::setup::launcher_version);
    // Job threads may still be running: end without the destructors they might be using.
    std::fflush(stdout);
    std::_Exit(0);
}
