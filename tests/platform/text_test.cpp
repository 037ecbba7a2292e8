#include <gtest/gtest.h>

#include "platform/text.hpp"

using namespace tolvan::platform;

TEST(Utf8, AcceptsWellFormedAndRejectsTheRest) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "a\xFF"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    EXPECT_EQ(make_valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Utf8, APrefixIsCutBetweenCharactersNeverInsideOne) {
    const struct {
        const char* text;
        std::size_t count;
        const char* prefix;
    } cases[] = {
        {"", 3, ""},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"abc", 0, ""},
        // two-, three- and four-byte characters count as one each
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 3, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 2, "\xC3\xA9\xE2\x82\xAC"},
        // a mark that follows its letter is a character of its own
        {"e\xCC\x81" "e\xCC\x81", 3, "e\xCC\x81" "e"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_prefix(c.text, c.count), c.prefix) << c.text << " " << c.count;
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    EXPECT_EQ(trim_unicode_whitespace(" \t\r\n ab c \n"), "ab c");
    // NO-BREAK SPACE, IDEOGRAPHIC SPACE, NEXT LINE and LINE SEPARATOR are white space too.
    EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0\xE3\x80\x80x\xC2\x85\xE2\x80\xA8"), "x");
    // ZERO WIDTH SPACE is not.
    EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
    EXPECT_EQ(trim_unicode_whitespace("   "), "");
    EXPECT_EQ(trim_unicode_whitespace("x\xFF"), "x\xFF");
}

TEST(Words, SplitAtEveryUnicodeWhiteSpaceAndSkipEmptyRuns) {
    using Words = std::vector<std::string_view>;
    EXPECT_EQ(split_unicode_whitespace("  a\tbc \n\nd  "), (Words{"a", "bc", "d"}));
    // NO-BREAK SPACE splits; ZERO WIDTH SPACE and bytes that are not UTF-8 stay inside a word.
    EXPECT_EQ(split_unicode_whitespace("\xC3\xA9\xC2\xA0x\xE2\x80\x8By\xFF z"), (Words{"\xC3\xA9", "x\xE2\x80\x8By\xFF", "z"}));
    EXPECT_EQ(split_unicode_whitespace(" \xE3\x80\x80 "), Words{});
    EXPECT_EQ(white_space_at("a\xE2\x80\xA8", 1), 3u);
    EXPECT_EQ(white_space_at("a\xE2\x80\xA8", 2), 0u);  // inside the character
    EXPECT_EQ(white_space_at("a", 1), 0u);
}

TEST(Hex, DecodesPairsOfEitherCaseAfterTrimming) {
    EXPECT_EQ(decode_hex("00ff7F"), (std::vector<std::uint8_t>{0x00, 0xFF, 0x7F}));
    EXPECT_EQ(decode_hex("\n 0a \xE2\x80\x83"), (std::vector<std::uint8_t>{0x0A}));
    EXPECT_EQ(decode_hex(""), std::vector<std::uint8_t>{});
    for (const char* bad : {"0", "0g", "0 a", "\xC3\xA9\xC3\xA9", "+1"}) EXPECT_FALSE(decode_hex(bad)) << bad;
    const std::uint8_t bytes[] = {0xDE, 0xAD, 0x01};
    EXPECT_EQ(to_hex(bytes), "dead01");
}

TEST(Case, AsciiAndUnicodeLowering) {
    EXPECT_EQ(ascii_lower("AbC-\xC3\x89"), "abc-\xC3\x89");
    EXPECT_EQ(unicode_lower("C:\\Users\\\xC3\x89MILE\\\xCE\xA3" "A"), "c:\\users\\\xC3\xA9mile\\\xCF\x83" "a");
}
