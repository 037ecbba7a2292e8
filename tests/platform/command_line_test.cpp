#include <gtest/gtest.h>

#include "platform/command_line.hpp"

using namespace tolvan;

// The Windows build checks the other half: a child given these arguments gets them back.
TEST(CommandLine, QuotingFollowsTheWindowsRuntimesRules) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"plain", L"plain"},
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\b", L"a\\b"},
        {L"a b\\", L"\"a b\\\\\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"lone \xD800 unit", L"\"lone \xD800 unit\""},  // no text, and not changed
    };
    for (const auto& [argument, quoted] : cases) EXPECT_EQ(platform::quote_command_line_argument(argument), quoted);
    EXPECT_EQ(platform::windows_command_line(L"C:\\p q\\x.exe", {L"a b", L"", L"c"}),
              L"\"C:\\p q\\x.exe\" \"a b\" \"\" c");
    EXPECT_EQ(platform::windows_command_line(L"C:\\p q\\x.exe", {L"/C", L"a \"b\""}, true),
              L"\"C:\\p q\\x.exe\" /C a \"b\"");
}
