/*
 * Checks that spawn refuses any start whose argument, program path, working folder or environment
 * entry holds a NUL, or whose variable name holds "=", and that a refused start runs nothing. The
 * fake game leaves a record file in its working folder when it starts, so that file's absence
 * after the refusals shows no child ran.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

const fs::path fake_game = fs::path(TOLVAN_TEST_PROGRAM_DIR) / ("fake_game" TOLVAN_TEST_PROGRAM_SUFFIX);

// The fake game, started in `folder`, writes its arguments there ("fake-game-start") and ends.
struct Start {
    platform::ProcessArg program = fake_game;
    std::vector<platform::ProcessArg> args = {"--username", "Steve"};
    platform::SpawnOptions options;
};

}  // namespace

TEST(Process, WhatAChildWouldGetCutIsRefusedAndNothingStarts) {
    test::TempDir dir;
    // Start is taken by value, so the options set here for one case never carry over to the next.
    const auto start_in = [&](Start start) {
        start.options.null_input = true;
        // A folder is filled in only when the case gave none, which keeps case 2's NUL-holding
        // folder.
        if (!start.options.working_dir) start.options.working_dir = dir.path();
        return platform::spawn(start.program, start.args, start.options);
    };
    struct Case {
        const char* what;
        Start start;
        std::string refusal;
    };
    const std::string nul = "holds a NUL character, which no program can be given";
    std::vector<Case> cases(5);
    // The NUL goes into args[1], which the message calls argument 2, so arguments are counted from
    // 1.
    cases[0] = {"an argument", {}, "argument 2 " + nul};
    // The s suffix builds a std::string that keeps the NUL; a plain literal would end at it.
    cases[0].start.args[1] = "Ste\0ve"s;
    cases[1] = {"the program", {}, "the program's path " + nul};
    cases[1].start.program = fake_game.string() + "\0.exe"s;
    cases[2] = {"the working folder", {}, "the working folder's path " + nul};
    cases[2].start.options.working_dir = dir.path() / platform::path_from_utf8("\0"s);
    cases[3] = {"a variable's value", {}, "the value of the environment variable TV_PROBE " + nul};
    cases[3].start.options.env = {{"TV_PROBE", "a\0b"s}};
    cases[4] = {"a variable's name", {}, "an environment variable's name holds an \"=\" or a NUL character"};
    // A name holding "=" is refused with the same message a NUL in the name gets.
    cases[4].start.options.env = {{"TV_PROBE=X", "b"}};
    for (const Case& c : cases) {
        auto child = start_in(c.start);
        ASSERT_FALSE(child) << c.what;
        EXPECT_EQ(child.error(), c.refusal) << c.what;
    }
    EXPECT_FALSE(fs::exists(dir / "fake-game-start"));

    // Without the NUL the same start runs, and the argument arrives whole.
    auto child = start_in({});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->wait(), 0);
    const std::string record = test::read_all(dir / "fake-game-start");
    // The record separates arguments with NUL, so finding "--username" and "Steve" each enclosed
    // in NULs shows the argument arrived whole.
    EXPECT_NE(record.find("\0--username\0Steve\0"s), std::string::npos);
}
