// Plays the running launcher for the self-update tests: from a temporary install folder it replaces
// itself, or cleans up after an earlier replacement, and prints "ok" or "error: " and the message.
//
//   fake_launcher replace NEW_FILE [ARGUMENT...]
//   fake_launcher cleanup

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "services/download.hpp"

int main(int argc, char** argv) {
    using namespace tolvan;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "replace") {
        const std::vector<std::string> passed(args.begin() + 2, args.end());
        auto replaced = services::replace_and_restart(args[1], passed);
        std::printf("%s\n", replaced ? "ok" : ("error: " + replaced.error()).c_str());
        return 0;
    }
    if (args.size() == 1 && args[0] == "cleanup") {
        services::cleanup_old_update();
        std::puts("ok");
        return 0;
    }
    std::fputs("usage: fake_launcher replace NEW_FILE [ARGUMENT...] | cleanup\n", stderr);
    return 2;
}
