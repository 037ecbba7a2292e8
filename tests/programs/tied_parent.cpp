// Starts the program its arguments name as a child that ends with it (`end_with_parent`), prints
// the child's process id on a line of its own, and waits for the child, whose exit code it ends
// with. A child that will not start prints "failed: " and the reason instead.
//
//   tied_parent PROGRAM [ARGUMENT...]

#include <cstdio>
#include <string>
#include <vector>

#include "platform/os.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
    using namespace tolvan;
    const std::vector<std::string> args = platform::program_arguments(argc, argv);
    if (args.size() < 2) return 2;
    platform::SpawnOptions options;
    options.end_with_parent = true;
    options.null_input = true;
    auto child = platform::spawn(args[1], {args.begin() + 2, args.end()}, options);
    if (!child) {
        std::printf("failed: %s\n", child.error().c_str());
        return 1;
    }
    std::printf("%d\n", child->pid());
    std::fflush(stdout);
    return child->wait();
}
