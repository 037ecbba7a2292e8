#pragma once
// What a child writes up to its first line end, or up to the end of its output: for a child that
// reports one fact, such as the id of a process it started.

#include <span>
#include <string>

#include "platform/process.hpp"

namespace tolvan::test {

inline std::string first_line(platform::PipeReader& out) {
    std::string line;
    char c;
    while (out.read(std::span(&c, 1)).value_or(0) == 1 && c != '\n') line += c;
    return line;
}

}  // namespace tolvan::test
