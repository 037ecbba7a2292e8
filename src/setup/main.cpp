#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::puts("Tolvan Launcher 0.1.2");
            return 0;
        }
    }
    std::puts("Tolvan Launcher 0.1.2: the windows are not built yet; try --version");
    return 0;
}
