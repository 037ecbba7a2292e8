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
    EXPECT_EQ(to_hex(d.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    d.update("abc");  // starts over after finish
    EXPECT_EQ(to_hex(d.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Ed25519, VerifiesTheTestKeysSignatureOfTheExactBytes) {
    const std::string doc = "{\"servers\":[]}";
    const auto key = *decode_hex(tolvan::test_settings::release_public_key_hex);
    auto sig = *decode_hex(tolvan::peers::sign_hex(doc));
    EXPECT_TRUE(ed25519_verify(key, sig, doc));
    EXPECT_FALSE(ed25519_verify(key, sig, doc + " "));
    sig[10] ^= 1;
    EXPECT_FALSE(ed25519_verify(key, sig, doc));
    EXPECT_FALSE(ed25519_verify(std::vector<std::uint8_t>(31), sig, doc));
}

TEST(Json, OneValueWithTrailingWhiteSpaceOnly) {
    auto ok = parse_json(" {\"b\":1,\"a\":2} \n\t");
    ASSERT_TRUE(ok);
    EXPECT_EQ(dump_json(*ok), "{\"b\":1,\"a\":2}");  // members keep their order
    EXPECT_FALSE(parse_json("{} x"));
    EXPECT_FALSE(parse_json(""));
}

TEST(Json, ErrorNamesLineAndColumn) {
    auto bad = parse_json("{\n  \"a\": tru\n}");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("line 2 column"), std::string::npos) << bad.error();
    EXPECT_EQ(bad.error().find("json.exception"), std::string::npos) << bad.error();
}

TEST(Json, TypedMembers) {
    auto v = *parse_json(R"({"n":5,"neg":-1,"f":1.5,"s":"x","big":18446744073709551615,"huge":18446744073709551616})");
    EXPECT_EQ(member_u64(v, "n"), 5u);
    EXPECT_EQ(member_u64(v, "neg"), std::nullopt);
    EXPECT_EQ(member_u64(v, "f"), std::nullopt);
    EXPECT_EQ(member_u64(v, "big"), 18446744073709551615ull);
    EXPECT_EQ(member_u64(v, "huge"), std::nullopt);
    EXPECT_EQ(member_u64(v, "missing"), std::nullopt);
    ASSERT_NE(member_text(v, "s"), nullptr);
    EXPECT_EQ(*member_text(v, "s"), "x");
    EXPECT_EQ(member_text(v, "n"), nullptr);
    EXPECT_EQ(member_text(Json::array(), "s"), nullptr);
}
