#include <gtest/gtest.h>

#include "platform/command_line.hpp"

using namespace tolvan;

// The Windows build checks the other half: a child given these arguments gets them back.
TEST(CommandLine, QuotingFollowsTheWindowsRuntimesRules) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "a\\b"},
        {"a b\\", "\"a b\\\\\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
    };
    for (const auto& [argument, quoted] : cases) EXPECT_EQ(platform::quote_command_line_argument(argument), quoted);
    EXPECT_EQ(platform::windows_command_line("C:\\p q\\x.exe", {"a b", "", "c"}), "\"C:\\p q\\x.exe\" \"a b\" \"\" c");
    EXPECT_EQ(platform::windows_command_line("C:\\p q\\x.exe", {"/C", "a \"b\""}, true), "\"C:\\p q\\x.exe\" /C a \"b\"");
}
