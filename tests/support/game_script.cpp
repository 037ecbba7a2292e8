#include "support/game_script.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace tolvan::test {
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
        else if (c == 't') out += '\t';
        else if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else out += c;
    }
    return out;
}

}  // namespace

int follow_game_script(const GameScriptActions& actions) {
    std::ifstream script("fake-game-script");
    for (std::string line; std::getline(script, line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string rest;
        std::getline(words >> std::ws, rest);
        if (command == "out" || command == "err") actions.write(command == "err", unescape(rest));
        else if (command == "outrep" || command == "errrep") {
            std::istringstream args(rest);
            std::size_t count = 0;
            char c = 'x';
            args >> count >> c;
            actions.write(command == "errrep", std::string(count, c));
        } else if (command == "outlines") {
            std::istringstream args(rest);
            std::size_t count = 0;
            std::string text;
            args >> count >> text;
            // Many lines to a write, as a chatty game's buffered output arrives.
            std::string block;
            for (std::size_t i = 1; i <= count; ++i) {
                block += text;
                block += std::to_string(i);
                block += '\n';
                if (block.size() >= 65536 || i == count) actions.write(false, std::exchange(block, {}));
            }
        } else if (command == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
        else if (command == "exit") return std::stoi(rest);
        else if (command == "kill") actions.kill(std::stoi(rest));
    }
    return 0;
}

}  // namespace tolvan::test
