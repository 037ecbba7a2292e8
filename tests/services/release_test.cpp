/*
 * Tests `services::check_release` and its helpers against local release servers. The fixture
 * starts a primary `ReleaseServer` and a `ReleaseClient` bound to it. `check_release` asks each
 * server in `release_servers()` order, cached signed list first and primary last, for
 * `manifest.json` and its `.sig`. It checks the signature with the built-in key, parses the JSON
 * and validates the launcher and game entries. A signed `servers.json` that verifies is cached in
 * the client's launcher folder and used in the same check. Separate tests cover the address rules,
 * the server-list reader and `verify_signature`, including the order of its checks.
 */
#include <gtest/gtest.h>

#include "peers/release_server.hpp"
#include "peers/signing.hpp"
#include "services/paths_log.hpp"
#include "services/release.hpp"
#include "support/temp_dir.hpp"
#include "support/windows_build.hpp"
#include "test_settings.hpp"

using namespace tolvan;
using peers::Fault;
using peers::ManifestComponent;
using peers::Signature;

namespace {

// A well-formed 64-digit lower-case hex digest, used as the default game digest. The tests only
// compare it as text.
constexpr const char* game_digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The default arguments give a valid game entry: version `0.2.0`, size 1234 and notes. Tests pass
// a different `file` or `sha256` to build bad entries.
ManifestComponent game_component(std::string file = "game/0.2.0/tolvan.exe", std::string sha256 = game_digest) {
    return {"0.2.0", std::move(file), std::move(sha256), 1234, "Faster chunks"};
}

// The address points at a port from `unused_port`, and the tests use it as a server that cannot be
// reached.
std::string nowhere() { return "http://127.0.0.1:" + std::to_string(peers::unused_port()); }

class ReleaseTest : public ::testing::Test {
protected:
    peers::ReleaseServer primary;
    // `primary` is declared first, so it is already built when `client` is initialized from it.
    peers::ReleaseClient client{primary};

    // The helper is for checks expected to fail. On an unexpected success it records a failure and
    // returns an empty string, so the caller's comparison fails as well.
    std::string check_error() {
        auto checked = services::check_release();
        EXPECT_FALSE(checked);
        return checked ? std::string() : checked.error();
    }
};

}  // namespace

// The launcher entry has an upper-case digest, no size and no notes. The expected entry shows the
// digest lower-cased, the size as 0 and the notes as empty. Both entries also get the top-level
// `published` value, 1712345678.
TEST_F(ReleaseTest, ReadsBothEntriesOfTheSignedManifest) {
    auto launcher = game_component("launcher/tolvan-launcher-0.1.3.exe", std::string(64, 'A'));
    launcher.version = "0.1.3";
    launcher.size.reset();
    launcher.notes.clear();
    primary.publish_manifest(launcher, game_component(), 1712345678);
    auto info = services::check_release();
    ASSERT_TRUE(info) << info.error();
    ASSERT_TRUE(info->launcher && info->game);
    EXPECT_EQ(*info->launcher, (services::ReleaseEntry{"0.1.3", "launcher/tolvan-launcher-0.1.3.exe",
                                                        std::string(64, 'a'), "", 0, 1712345678}));
    EXPECT_EQ(*info->game,
              (services::ReleaseEntry{"0.2.0", "game/0.2.0/tolvan.exe", game_digest, "Faster chunks", 1234, 1712345678}));
}

// A numeric version, an empty platform object or a platform given as a string makes that component
// absent, not an error, and the check still succeeds.
TEST_F(ReleaseTest, ComponentsWithoutVersionOrPlatformAreAbsent) {
    primary.publish_signed("manifest.json", R"({"published": 5,
        "launcher": {"version": 3, "platforms": {"windows-x86_64": {"file": "a", "sha256": "b"}}},
        "game": {"version": "0.2.0", "platforms": {"linux-x86_64": {}, "windows-x86_64": "no"}}})");
    auto info = services::check_release();
    ASSERT_TRUE(info) << info.error();
    EXPECT_FALSE(info->launcher);
    EXPECT_FALSE(info->game);

    primary.publish_manifest(std::nullopt, game_component());
    info = services::check_release();
    ASSERT_TRUE(info) << info.error();
    EXPECT_FALSE(info->launcher);
    EXPECT_TRUE(info->game);
}

// None of `-1`, `1.5`, the quoted `"5"` or 18446744073709551616 (one more than the largest 64-bit
// unsigned value) is a non-negative integer that fits. Each gives `published` 0, while the game
// entry still loads.
TEST_F(ReleaseTest, PublishedThatIsNotANonNegativeIntegerReadsAsZero) {
    for (std::string published : {"-1", "1.5", "\"5\"", "18446744073709551616"}) {
        primary.publish_signed("manifest.json", R"({"published": )" + published + R"(, "game": {"version": "1",
            "platforms": {"windows-x86_64": {"file": "g", "sha256": ")" + std::string(game_digest) + R"("}}}})");
        auto info = services::check_release();
        ASSERT_TRUE(info && info->game) << published;
        EXPECT_EQ(info->game->published, 0u) << published;
    }
}

// The bad files are a parent step, an absolute path, a backslash, a space and an empty name. The
// bad digests are 63 or 65 digits, a non-hex letter, and a truncated multi-byte character.
TEST_F(ReleaseTest, AnEntryWithABadPathOrDigestFailsTheWholeCheck) {
    const std::pair<std::string, std::string> bad[] = {
        {"game/../tolvan.exe", game_digest}, {"/game/tolvan.exe", game_digest}, {"game\\tolvan.exe", game_digest},
        {"game/tol van.exe", game_digest},   {"", game_digest},                 {"g", std::string(63, 'a')},
        {"g", std::string(65, 'a')},         {"g", std::string(64, 'g')},       {"g", std::string(63, 'a') + "\xc3"},
    };
    for (const auto& [file, digest] : bad) {
        primary.publish_manifest(std::nullopt, game_component(file, digest));
        EXPECT_EQ(check_error(), "the manifest's game entry is not valid") << file << " " << digest;
    }
    // A bad launcher entry fails the check although the game's is fine.
    primary.publish_manifest(game_component("../x"), game_component());
    EXPECT_EQ(check_error(), "the manifest's launcher entry is not valid");
    // No digest at all is not valid either.
    primary.publish_signed("manifest.json", R"({"game": {"version": "1", "platforms": {"windows-x86_64": {"file": "g"}}}})");
    EXPECT_EQ(check_error(), "the manifest's game entry is not valid");
}

// Rejected versions contain a separator, are only dots, are empty, contain `..`, look like a
// drive, or hold a tab, newline, NUL or DEL. Spaces, `+`, `-`, `_` and non-ASCII letters are
// accepted. Each bad version is also tried as the launcher's, with a valid game entry beside it.
TEST_F(ReleaseTest, AVersionMustBeOnePlainPathComponent) {
    // It names the game's folder and part of the launcher update's file name.
    const std::string bad[] = {"../../../../tmp/x", "0.3.0/sub", "0.3.0\\sub", "..", ".", "", "0..3",
                               "C:0.3",              "0.3\t1",    "0.3\n",      std::string("0.3\0x", 5), "0.3\x7f"};
    for (const std::string& version : bad) {
        auto game = game_component();
        game.version = version;
        primary.publish_manifest(std::nullopt, game);
        EXPECT_EQ(check_error(), "the manifest's game entry is not valid") << testing::PrintToString(version);
        primary.publish_manifest(game, game_component());
        EXPECT_EQ(check_error(), "the manifest's launcher entry is not valid") << testing::PrintToString(version);
    }
    for (const std::string version : {"0.3.0", "1.0-beta_2+build.7", "v2", "0.3.0 preview", "\u00fcber.1"}) {
        auto game = game_component();
        game.version = version;
        primary.publish_manifest(std::nullopt, game);
        auto info = services::check_release();
        ASSERT_TRUE(info && info->game) << version;
        EXPECT_EQ(info->game->version, version);
    }
}

TEST_F(ReleaseTest, ADocumentFollowedByANulAndMoreIsNotJson) {
    // Signed as it is, so only the reader can refuse it.
    primary.publish_signed("manifest.json", manifest_json(std::nullopt, game_component()) + std::string("\0junk", 5));
    // `rfind` from 0 is a prefix test, so only the start of the message is fixed and the line
    // number may vary.
    EXPECT_EQ(check_error().rfind("the manifest is not valid: unexpected text after the value at line ", 0), 0u)
        << check_error();
}

TEST_F(ReleaseTest, TheManifestMustBeSignedAndJson) {
    primary.publish_signed("manifest.json", manifest_json(std::nullopt, game_component()), Signature::wrong);
    EXPECT_EQ(check_error(), "the signature is wrong (not published by Tolvan, or damaged)");
    primary.publish_signed("manifest.json", manifest_json(std::nullopt, game_component()), Signature::malformed);
    EXPECT_EQ(check_error(), "the signature is malformed");
    primary.publish_signed("manifest.json", "{\n  \"game\": }");
    EXPECT_EQ(check_error().rfind("the manifest is not valid: ", 0), 0u);
    EXPECT_NE(check_error().find("at line 2 column"), std::string::npos) << check_error();
}

// With nothing published, the fixture's single server answers 404. A 500 answer is reported with
// its status. An unreachable primary gives the same prefix with a detail in parentheses.
TEST_F(ReleaseTest, NothingPublishedAndNoServerReachable) {
    EXPECT_EQ(check_error(), "the release server has nothing published yet (404)");
    primary.publish_manifest(std::nullopt, game_component());
    primary.fail("manifest.json", Fault::server_error);
    EXPECT_EQ(check_error(), "couldn't reach the release server (http status: 500)");

    test_settings::set("release_server", nowhere());
    const std::string error = check_error();
    EXPECT_EQ(error.rfind("couldn't reach the release server (", 0), 0u) << error;
    EXPECT_EQ(error.back(), ')');
}

// The 302 answer is not followed, and its status is reported like any other failure.
TEST_F(ReleaseTest, ARedirectIsNotTheDocument) {
    primary.publish_manifest(std::nullopt, game_component());
    primary.fail("manifest.json", Fault::redirected);
    EXPECT_EQ(check_error(), "couldn't reach the release server (http status: 302)");
}

// The order is the two unreachable addresses, `second` and then the primary, each asked once. The
// final message is the 404, not a connection failure.
TEST_F(ReleaseTest, ServersAreTriedInOrderAndA404SomewhereMeansNothingPublished) {
    peers::ReleaseServer second;
    client.cache_server_list({nowhere(), second.base_url(), nowhere()});
    EXPECT_EQ(check_error(), "the release server has nothing published yet (404)");
    EXPECT_EQ(second.request_count("manifest.json"), 1u);
    EXPECT_EQ(primary.request_count("manifest.json"), 1u) << "the primary is tried last";
}

// Because the primary setting equals an address already in the list, it is not appended again.
// `second` is the last server tried, so its missing-signature message, naming its address, is the
// result.
TEST_F(ReleaseTest, AServerWithoutTheSignatureIsSkippedWithItsOwnMessage) {
    peers::ReleaseServer second;
    client.cache_server_list({nowhere(), second.base_url()});
    second.publish_signed("manifest.json", manifest_json(std::nullopt, game_component()), Signature::missing);
    test_settings::set("release_server", second.base_url());  // already listed: not tried again
    EXPECT_EQ(check_error(), "manifest.json has no signature on " + second.base_url());
}

// An oversized or cut-off manifest or signature on `first` makes the client fall back to the
// primary, which holds a valid manifest. A signature that is not UTF-8 text does the same.
TEST_F(ReleaseTest, ADocumentThatCannotBeReadSendsTheClientToTheNextServer) {
    peers::ReleaseServer first;
    client.cache_server_list({first.base_url()});
    primary.publish_manifest(std::nullopt, game_component());
    for (Fault fault : {Fault::oversized, Fault::cut_off}) {
        first.publish_manifest(std::nullopt, game_component());
        first.fail("manifest.json", fault);
        auto info = services::check_release();
        EXPECT_TRUE(info && info->game) << static_cast<int>(fault);
        first.fail("manifest.json", Fault::none);
        first.fail("manifest.json.sig", fault);
        info = services::check_release();
        EXPECT_TRUE(info && info->game) << static_cast<int>(fault);
        first.fail("manifest.json.sig", Fault::none);
    }
    // Signatures must be text.
    first.publish("manifest.json.sig", "\xff\xfe");
    EXPECT_TRUE(services::check_release());
    // On the last server the client's own text is the message.
    primary.fail("manifest.json", Fault::oversized);
    // 1048576 bytes is the limit given in the reader's message, and on the last server that
    // message is returned as it is.
    EXPECT_EQ(check_error(), "the answer is longer than 1048576 bytes");
    primary.fail("manifest.json", Fault::none);
    primary.publish("manifest.json.sig", "\xff\xfe");
    EXPECT_EQ(check_error(), "the answer is not valid UTF-8 text");
}

// A signature that fails verification ends the search, so the primary is never asked for the
// manifest.
TEST_F(ReleaseTest, ADocumentWhoseSignatureFailsIsNotFetchedElsewhere) {
    peers::ReleaseServer first;
    client.cache_server_list({first.base_url()});
    first.publish_signed("manifest.json", manifest_json(std::nullopt, game_component()), Signature::wrong);
    primary.publish_manifest(std::nullopt, game_component());
    EXPECT_EQ(check_error(), "the signature is wrong (not published by Tolvan, or damaged)");
    EXPECT_EQ(primary.request_count("manifest.json"), 0u);
}

// The list holds `mirror` and an address with a path, which `collect_server_urls` drops. The list
// and its hex signature are cached byte for byte. The manifest then comes from `mirror` in the
// same check, and the primary is added last.
TEST_F(ReleaseTest, AVerifiedServerListIsCachedAndUsedAtOnce) {
    peers::ReleaseServer mirror;
    const std::string list = peers::servers_json({mirror.base_url(), "https://bad.example/path"});
    primary.publish_signed("servers.json", list);
    mirror.publish_manifest(std::nullopt, game_component());
    auto info = services::check_release();
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(test::read_all(client / "launcher/servers.json"), list);
    EXPECT_EQ(test::read_all(client / "launcher/servers.json.sig"), peers::sign_hex(list));
    EXPECT_EQ(mirror.request_count("manifest.json"), 1u);
    EXPECT_EQ(primary.request_count("manifest.json"), 0u);
    EXPECT_EQ(services::release_servers(), (std::vector<std::string>{mirror.base_url(), primary.base_url()}));
}

// Each of these lists fails: a wrong or missing signature, no valid address, `servers` not an
// array, or text that is not JSON. None of them may replace the list cached before.
TEST_F(ReleaseTest, AnUnverifiedOrEmptyServerListLeavesTheCacheAlone) {
    client.cache_server_list({"https://cached.example"});
    const std::string cached = test::read_all(client / "launcher/servers.json");
    primary.publish_manifest(std::nullopt, game_component());
    const std::pair<std::string, Signature> lists[] = {
        {peers::servers_json({primary.base_url()}), Signature::wrong},
        {peers::servers_json({primary.base_url()}), Signature::missing},
        {peers::servers_json({"http://example.com", "https://a.example/"}), Signature::good},
        {R"({"servers": "https://a.example"})", Signature::good},
        {"not json", Signature::good},
    };
    for (const auto& [list, signature] : lists) {
        primary.publish_signed("servers.json", list, signature);
        test_settings::set("release_server", primary.base_url());
        (void)services::check_release();
        EXPECT_EQ(test::read_all(client / "launcher/servers.json"), cached) << list;
    }
}

// The primary is appended after the cached addresses unless it is already one of them.
TEST_F(ReleaseTest, TheCachedListComesFirstAndThePrimaryLast) {
    client.cache_server_list({"https://a.example", "https://b.example"});
    EXPECT_EQ(services::release_servers(),
              (std::vector<std::string>{"https://a.example", "https://b.example", primary.base_url()}));
    test_settings::set("release_server", "https://a.example");
    EXPECT_EQ(services::release_servers(), (std::vector<std::string>{"https://a.example", "https://b.example"}));
}

// A replaced `servers.json` no longer matches its cached signature, and a removed `.sig` leaves
// nothing to check. Either way the cached list is ignored and only the primary remains.
TEST_F(ReleaseTest, ADamagedCachedListIsIgnored) {
    client.cache_server_list({"https://a.example"});
    test::write_all(client / "launcher/servers.json", peers::servers_json({"https://evil.example"}));
    EXPECT_EQ(services::release_servers(), (std::vector<std::string>{primary.base_url()}));
    std::filesystem::remove(client / "launcher/servers.json.sig");
    EXPECT_EQ(services::release_servers(), (std::vector<std::string>{primary.base_url()}));
}

// `TOLVAN_RELEASE_URL` replaces the primary. Trailing slashes are trimmed, but
// `is_valid_server_url` is not applied. An empty value stays empty, while text that is not UTF-8,
// or no value, falls back to the fixture's primary.
TEST_F(ReleaseTest, TheEnvironmentNamesThePrimaryServer) {
    if (test::windows_build()) GTEST_SKIP() << "on Windows no environment value can be text that is not UTF-8";
    struct Case {
        const char* value;
        std::string expected;
    };
    const Case cases[] = {
        {"https://env.example//", "https://env.example"},
        {"http://127.0.0.1:8080/path/", "http://127.0.0.1:8080/path"},  // the address rules do not apply
        {"", ""},
        {"https://env.example/\xff", primary.base_url()},  // not valid text: the built-in server
        {nullptr, primary.base_url()},
    };
    for (const auto& c : cases) {
        test::ScopedEnv url("TOLVAN_RELEASE_URL", c.value);
        EXPECT_EQ(services::release_servers(), std::vector<std::string>{c.expected}) << (c.value ? c.value : "unset");
    }
    // An empty primary address cannot be reached, and the error has the usual prefix.
    test::ScopedEnv url("TOLVAN_RELEASE_URL", "");
    EXPECT_EQ(check_error().rfind("couldn't reach the release server (", 0), 0u);
}

TEST(ServerUrl, OnlyHttpsOrLocalHttpWithoutAPath) {
    const std::pair<const char*, bool> cases[] = {
        {"https://releases.example", true},
        {"https://releases.example:8443", true},
        {"https://a", true},
        {"https://", false},
        {"https://releases.example/", false},
        {"https://releases.example/path", false},
        {"https://releases.example?x", false},
        {"https://user@releases.example", false},
        {"http://releases.example", false},
        {"http://localhost", true},
        {"http://localhost:8000", true},
        {"http://127.0.0.1", true},
        {"http://127.0.0.1:8000", true},
        {"http://127.0.0.10", false},
        {"http://localhost.evil", false},
        {"ftp://releases.example", false},
        {"HTTPS://releases.example", false},
        {"https:/", false},
        {"", false},
    };
    for (const auto& [address, valid] : cases) EXPECT_EQ(services::is_valid_server_url(address), valid) << address;
}

// Only array items that are strings passing `is_valid_server_url` are kept, in order. A `servers`
// value that is not an array, or a document that is not an object, gives an empty list.
TEST(ServerUrl, TheListKeepsOnlyValidAddressTextsInOrder) {
    auto document = platform::parse_json(
        R"({"servers": ["https://b.example", 7, "https://a.example/", null, "https://a.example"], "x": 1})");
    ASSERT_TRUE(document);
    EXPECT_EQ(services::collect_server_urls(*document),
              (std::vector<std::string>{"https://b.example", "https://a.example"}));
    EXPECT_TRUE(services::collect_server_urls(*platform::parse_json(R"({"servers": {}})")).empty());
    EXPECT_TRUE(services::collect_server_urls(*platform::parse_json("[]")).empty());

    const std::string list = peers::servers_json({"https://a.example"});
    // `verify_server_list` checks the signature first, then parses the list. A signed text that is
    // not JSON fails with the server-list prefix.
    auto verified = services::verify_server_list(list, peers::sign_hex(list));
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(*verified, std::vector<std::string>{"https://a.example"});
    auto broken = services::verify_server_list("[1,", peers::sign_hex("[1,"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().rfind("the server list is not valid: ", 0), 0u) << broken.error();
}

// Whitespace around the signature is trimmed, Unicode spaces included, and hex digits of either
// case are accepted. Any other length, or a character that is not a hex digit, is malformed. A
// valid signature for other bytes is wrong.
TEST(Signature, VerifiesTheExactBytesWithTheKey) {
    const std::string key(test_settings::release_public_key_hex);
    const std::string document = "{\"servers\": []}\n";
    const std::string signature = peers::sign_hex(document);
    std::string upper = signature;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::pair<std::string, std::string> cases[] = {
        {signature, ""},
        {signature + "\n", ""},
        {" \t\u00a0" + signature + "\r\n\u3000", ""},
        {upper, ""},
        {signature.substr(0, 127), "the signature is malformed"},
        {signature + "00", "the signature is malformed"},
        {signature.substr(0, 126) + "zz", "the signature is malformed"},
        {signature.substr(0, 126) + "\u00e9", "the signature is malformed"},
        {"", "the signature is malformed"},
        {peers::sign_hex(document + " "), "the signature is wrong (not published by Tolvan, or damaged)"},
    };
    for (const auto& [text, message] : cases) {
        auto verified = services::verify_signature(document, text, key);
        EXPECT_EQ(verified ? std::string() : verified.error(), message) << text;
    }
    // The original signature fails once one space is added to the document, so the exact bytes are
    // signed.
    EXPECT_FALSE(services::verify_signature(document + " ", signature, key));
}

// Every bad key, whether short, long, non-hex or empty, gives the key message even though the
// signature text is not hex either, so the key is checked before the signature.
TEST(Signature, TheKeyIsCheckedFirst) {
    const std::string key(test_settings::release_public_key_hex);
    for (const std::string& bad_key : {key.substr(0, 62), key + "00", std::string("zz") + key.substr(2), std::string()}) {
        auto verified = services::verify_signature("doc", "not even hex", bad_key);
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error(), "the built-in release key is invalid") << bad_key;
    }
}
