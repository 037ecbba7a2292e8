// Stands in for tolvan.exe. It writes what it was given to "fake-game-start" in its working
// folder (the arguments, NUL-separated after the working folder, then how many bytes standard
// input held and which descriptors beyond the standard three were open), then follows the script
// "fake-game-script" from the same folder (support/game_script.hpp).
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/game_script.hpp"

namespace {

void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void record_start(int argc, char** argv) {
    std::string record = std::filesystem::current_path().string();
    record += '\0';
    for (int i = 1; i < argc; ++i) {
        record += argv[i];
        record += '\0';
    }
    char buffer[256];
    std::size_t input = 0;
    for (ssize_t n; (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) input += static_cast<std::size_t>(n);
    record += "stdin=" + std::to_string(input);
    record += '\0';
    std::string fds;
    for (int fd = 3; fd < 1024; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) fds += std::to_string(fd) + " ";
    record += "fds=" + fds;
    record += '\0';
    std::ofstream("fake-game-start", std::ios::binary) << record;
}

}  // namespace

int main(int argc, char** argv) {
    record_start(argc, argv);  // its own descriptors are closed again before the script runs
    return tolvan::test::follow_game_script({
        [](bool to_error, const std::string& bytes) { write_all(to_error ? STDERR_FILENO : STDOUT_FILENO, bytes); },
        [](int signal) { std::raise(signal); },
    });
}
