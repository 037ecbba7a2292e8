// Stands in for tolvan.exe. It writes what it was given to "fake-game-start" in its working
// folder (the arguments, NUL-separated after the working folder, then how many bytes standard
// input held and which descriptors beyond the standard three were open), then follows the script
// "fake-game-script" from the same folder, one command a line:
//   out TEXT / err TEXT   writes TEXT to standard output / standard error, with the escapes
//                         \n \r \\ and \xHH decoded
//   outrep N C / errrep N C  writes the character C N times to standard output / error
//   sleep MS              waits
//   exit N                ends with the code N (the script's end ends with 0)
//   kill N                ends by the signal N
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'n') out += '\n';
        else if (c == 'r') out += '\r';
        else if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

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
    std::ifstream script("fake-game-script");
    for (std::string line; std::getline(script, line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string rest;
        std::getline(words >> std::ws, rest);
        if (command == "out") write_all(STDOUT_FILENO, unescape(rest));
        else if (command == "err") write_all(STDERR_FILENO, unescape(rest));
        else if (command == "outrep" || command == "errrep") {
            std::istringstream args(rest);
            std::size_t count = 0;
            char c = 'x';
            args >> count >> c;
            write_all(command == "outrep" ? STDOUT_FILENO : STDERR_FILENO, std::string(count, c));
        } else if (command == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
        else if (command == "exit") return std::stoi(rest);
        else if (command == "kill") std::raise(std::stoi(rest));
    }
    return 0;
}
