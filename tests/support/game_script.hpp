#pragma once
// What the fake game does once started: it follows "fake-game-script" in its working folder, one
// command a line:
//   out TEXT / err TEXT      writes TEXT to standard output / standard error, with the escapes
//                            \n \r \t \\ and \xHH decoded
//   outrep N C / errrep N C  writes the character C N times to standard output / error
//   outlines N WORD          writes N lines to standard output, each WORD followed by the line's
//                            number (from 1), as fast as the pipe takes them
//   sleep MS                 waits
//   exit N                   ends with the code N (the script's end ends with 0)
//   kill N                   ends by the signal N
// Writing and ending by a signal are the system's: each system's fake game brings its own.

#include <functional>
#include <string>

namespace tolvan::test {

struct GameScriptActions {
    std::function<void(bool to_error, const std::string& bytes)> write;
    std::function<void(int signal)> kill;
};

// Follows the script; the code the game ends with.
int follow_game_script(const GameScriptActions& actions);

}  // namespace tolvan::test
