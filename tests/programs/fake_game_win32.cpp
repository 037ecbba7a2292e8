// The fake game of the Windows build, built as fake_game.exe like the one it stands in for
// (fake_game.cpp): it writes what it was given to "fake-game-start" in its working folder (the
// arguments, NUL-separated after the working folder, then how many bytes standard input held, and
// "fds=" with nothing after it: a Windows process inherits handles, not descriptors), then follows
// the script "fake-game-script" from the same folder (support/game_script.hpp). There are no
// signals to end by: "kill N" ends it at once with the code N.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os.hpp"
#include "platform/path_text.hpp"
#include "support/game_script.hpp"

namespace {

void write_all(DWORD stream, const std::string& bytes) {
    const HANDLE handle = GetStdHandle(stream);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!WriteFile(handle, bytes.data() + done, DWORD(bytes.size() - done), &n, nullptr) || n == 0) return;
        done += n;
    }
}

void record_start(int argc, char** argv) {
    const std::vector<std::string> args = tolvan::platform::program_arguments(argc, argv);
    std::string record = tolvan::platform::path_to_utf8(std::filesystem::current_path());
    record += '\0';
    for (std::size_t i = 1; i < args.size(); ++i) {
        record += args[i];
        record += '\0';
    }
    char buffer[256];
    std::size_t input = 0;
    for (DWORD n; ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0;) input += n;
    record += "stdin=" + std::to_string(input);
    record += '\0';
    record += "fds=";
    record += '\0';
    std::ofstream("fake-game-start", std::ios::binary) << record;
}

}  // namespace

int main(int argc, char** argv) {
    record_start(argc, argv);
    return tolvan::test::follow_game_script({
        [](bool to_error, const std::string& bytes) {
            write_all(to_error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, bytes);
        },
        [](int code) { TerminateProcess(GetCurrentProcess(), UINT(code)); },
    });
}
