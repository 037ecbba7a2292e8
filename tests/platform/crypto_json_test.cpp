/*
 * Checks the platform's digests, Ed25519 verification and JSON reader against fixed expectations.
 * The JSON tests pin down exact error messages, whose 1-based line and column count bytes, as well
 * as the 512-level nesting limit, the order of members when keys repeat, and the typed member
 * accessors.
 */
#include <gtest/gtest.h>

#include "peers/signing.hpp"
#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"
#include "test_settings.hpp"

using namespace tolvan::platform;

TEST(Digests, KnownVectorsWholeAndStreamed) {
    EXPECT_EQ(to_hex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(to_hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    Digest d(Digest::Kind::sha256);
    d.update("a");
    d.update("bc");
    // Two updates must give the same digest as hashing "abc" in one go, the known SHA-256 of
    // "abc".
    EXPECT_EQ(to_hex(d.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    d.update("abc");  // starts over after finish
    EXPECT_EQ(to_hex(d.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Ed25519, VerifiesTheTestKeysSignatureOfTheExactBytes) {
    const std::string doc = "{\"servers\":[]}";
    // The public key comes from the test settings, and the signature is made by the signing peer
    // over exactly doc.
    const auto key = *decode_hex(tolvan::test_settings::release_public_key_hex);
    auto sig = *decode_hex(tolvan::peers::sign_hex(doc));
    EXPECT_TRUE(ed25519_verify(key, sig, doc));
    EXPECT_FALSE(ed25519_verify(key, sig, doc + " "));
    sig[10] ^= 1;
    EXPECT_FALSE(ed25519_verify(key, sig, doc));
    // A 31-byte key, one byte short of an Ed25519 public key, must be refused with false.
    EXPECT_FALSE(ed25519_verify(std::vector<std::uint8_t>(31), sig, doc));
}

TEST(Json, OneValueWithTrailingWhiteSpaceOnly) {
    auto ok = parse_json(" {\"b\":1,\"a\":2} \n\t");
    ASSERT_TRUE(ok);
    // The compact output keeps b ahead of a, so dumping does not sort keys.
    EXPECT_EQ(dump_json(*ok), "{\"b\":1,\"a\":2}");  // members keep their order
    EXPECT_FALSE(parse_json("{} x"));
    // Empty text is an error, not a null value.
    EXPECT_FALSE(parse_json(""));
}

TEST(Json, ErrorNamesLineAndColumn) {
    auto bad = parse_json("{\n  \"a\": tru\n}");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("line 2 column"), std::string::npos) << bad.error();
    // The message must not carry the underlying parser's "json.exception" wording.
    EXPECT_EQ(bad.error().find("json.exception"), std::string::npos) << bad.error();
}

TEST(Json, NothingButWhiteSpaceMayFollowTheValueNotEvenANul) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::string error;
    };
    // Columns count bytes from 1: in "{}\0" the NUL is the third byte, so column 3, and after "\n"
    // the next line starts at column 1. A NUL inside a value is an unexpected character, not
    // trailing text.
    const Case cases[] = {
        {"{}\0"s, "unexpected text after the value at line 1 column 3"},
        {"{\"a\":1}\n\0garbage"s, "unexpected text after the value at line 2 column 1"},
        {"[1,2] \0 [3]"s, "unexpected text after the value at line 1 column 7"},
        {"{\"a\":\0}"s, "unexpected character at line 1 column 6"},
        {"\"ab\0cd\""s, "unexpected character at line 1 column 4"},
        {"\0{}"s, "unexpected character at line 1 column 1"},
        // An error in front of the NUL is the one reported.
        {"[1,}\0"s, "unexpected character at line 1 column 4"},
        {"{} x"s, "unexpected text after the value at line 1 column 4"},
        {"{}{}"s, "unexpected text after the value at line 1 column 3"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json(c.text);
        ASSERT_FALSE(parsed) << testing::PrintToString(c.text);
        EXPECT_EQ(parsed.error(), c.error) << testing::PrintToString(c.text);
    }
}

TEST(Json, ErrorsAreOurOwnShortWordsNeverTheInputsText) {
    const std::string digits(400, '7');
    struct Case {
        std::string text;
        std::string error;
    };
    // Columns point at the failing byte: "1e400" ends at column 5; in "[-" plus digits and "." the
    // ']' where a digit was needed is column 404; "[truth]" fails at column 5, where the text
    // leaves "true"; "{\"objects\": {" is 13 bytes long, so its end is column 14.
    const Case cases[] = {
        {"1e400", "a number out of range at line 1 column 5"},
        {"[" + digits + "e400]", "a number out of range at line 1 column 405"},
        {"[-" + digits + ".]", "a number that is not valid at line 1 column 404"},
        {"{\"" + digits + "\n\"}", "a string that is not valid at line 1 column 403"},
        {"\"\xff\"", "a string that is not valid at line 1 column 2"},
        {"[truth]", "an unknown word at line 1 column 5"},
        {"{\"a\" 1}", "unexpected character at line 1 column 6"},
        {"{\"objects\": {", "unexpected end of the text at line 1 column 14"},
        {"", "unexpected end of the text at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json(c.text);
        ASSERT_FALSE(parsed) << c.text.substr(0, 40);
        EXPECT_EQ(parsed.error(), c.error) << c.text.substr(0, 40);
        // Staying under 64 characters even for the 400-digit inputs shows the input is never
        // echoed into the message.
        EXPECT_LT(parsed.error().size(), 64u);
    }
}

TEST(Json, NestingIsRefusedPastFiveHundredAndTwelveLevels) {
    const auto nested = [](int depth, const std::string& open, const std::string& inside, const std::string& close) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += open;
        text += inside;
        for (int i = 0; i < depth; ++i) text += close;
        return text;
    };
    auto deepest = parse_json(nested(512, "[", "1", "]"));
    ASSERT_TRUE(deepest) << deepest.error();
    // 512 opening brackets, the 1 and 512 closing ones make 1025 characters.
    EXPECT_EQ(dump_json(*deepest).size(), 1025u);
    // 511 objects plus the inner array make exactly 512 levels.
    ASSERT_TRUE(parse_json(nested(511, "{\"a\":", "[]", "}")));

    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {nested(513, "[", "1", "]"), "nesting deeper than 512 levels at line 1 column 513"},
        {nested(512, "{\"a\":", "[]", "}"), "nesting deeper than 512 levels at line 1 column 2561"},
        // Brackets inside strings are text, not nesting; the refusal comes before an unclosed end.
        {"[\"[{\\\"[\",\n" + nested(512, "[", "", ""), "nesting deeper than 512 levels at line 2 column 512"},
        {std::string(16u << 20, '['), "nesting deeper than 512 levels at line 1 column 513"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json(c.text);
        ASSERT_FALSE(parsed) << c.text.substr(0, 40);
        EXPECT_EQ(parsed.error(), c.error) << c.text.substr(0, 40);
    }
}

TEST(Json, MembersKeepTheDocumentsOrderAndALaterDuplicateTakesTheFirstPlace) {
    // Small objects are searched member by member, larger ones through an index: both ways.
    for (int members : {3, 40, 5000}) {
        std::string text = "{";
        // Keys are written downward from k(n-1) to k0, then k1 and k(n-1) are repeated: with 3
        // members this gives {"k2":2,"k1":1,"k0":0,"k1":"again","k2":[{"x":{}}]}.
        for (int i = members; i-- > 0;) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        text += "\"k1\":\"again\",\"k" + std::to_string(members - 1) + "\":[{\"x\":{}}]}";
        auto parsed = parse_json(text);
        ASSERT_TRUE(parsed) << parsed.error();
        // Duplicates add no members, so the count stays at n.
        ASSERT_EQ(parsed->size(), static_cast<std::size_t>(members));
        int expected = members;
        for (const auto& [key, value] : parsed->items()) {
            --expected;
            EXPECT_EQ(key, "k" + std::to_string(expected));
            // The later value replaces the earlier one but keeps the first key's place, so the
            // walk still runs from k(n-1) down to k0.
            if (expected == 1) EXPECT_EQ(value, "again");
            else if (expected == members - 1) EXPECT_EQ(dump_json(value), "[{\"x\":{}}]");
            else EXPECT_EQ(value, expected);
        }
        // member_text finds k1 through its replaced value, which is now a string.
        ASSERT_NE(member_text(*parsed, "k1"), nullptr);
    }
    auto nested = parse_json(R"({"b":{"d":[1,{"f":null,"e":true}],"c":"x"},"a":-2.5})");
    ASSERT_TRUE(nested);
    EXPECT_EQ(dump_json(*nested), R"({"b":{"d":[1,{"f":null,"e":true}],"c":"x"},"a":-2.5})");
}

TEST(Json, TypedMembers) {
    auto v = *parse_json(R"({"n":5,"neg":-1,"f":1.5,"s":"x","big":18446744073709551615,"huge":18446744073709551616})");
    EXPECT_EQ(member_u64(v, "n"), 5u);
    // Negative, fractional, too large and missing members all give nullopt rather than a converted
    // value; 18446744073709551615 is the largest uint64, so one more is out of range.
    EXPECT_EQ(member_u64(v, "neg"), std::nullopt);
    EXPECT_EQ(member_u64(v, "f"), std::nullopt);
    EXPECT_EQ(member_u64(v, "big"), 18446744073709551615ull);
    EXPECT_EQ(member_u64(v, "huge"), std::nullopt);
    EXPECT_EQ(member_u64(v, "missing"), std::nullopt);
    ASSERT_NE(member_text(v, "s"), nullptr);
    EXPECT_EQ(*member_text(v, "s"), "x");
    // member_text gives null both for a member that is not a string and for a value that is not an
    // object.
    EXPECT_EQ(member_text(v, "n"), nullptr);
    EXPECT_EQ(member_text(Json::array(), "s"), nullptr);
}
