#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/text.hpp"
#include "setup/cli.hpp"

int main(int argc, char** argv) {
    // The program works on its arguments as text; bytes that are not UTF-8 are replaced rather
    // than allowed to end it.
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(tolvan::platform::make_valid_utf8(argv[i]));

    if (!tolvan::setup::run_cli(args))
        std::puts("Tolvan Launcher 0.1.2: the windows are not built yet");
    // Job threads may still be running: end without the destructors they might be using.
    std::fflush(stdout);
    std::_Exit(0);
}
