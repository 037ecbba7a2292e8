#include <gtest/gtest.h>

#include <chrono>

#include "peers/textures.hpp"
#include "platform/png.hpp"
#include "services/skins.hpp"
#include "support/temp_dir.hpp"
#include "test_settings.hpp"

using namespace tolvan;
using peers::png_bytes;
using services::PlayerSkin;

namespace {

constexpr std::string_view player = "0123456789abcdefABCDEF0123456789";

// Sets the file's last-write time `seconds` before now (after now when negative).
void set_age(const std::filesystem::path& path, long seconds) {
    using std::filesystem::file_time_type;
    std::error_code ec;
    std::filesystem::last_write_time(path, file_time_type::clock::now() - std::chrono::seconds(seconds), ec);
    ASSERT_FALSE(ec) << ec.message();
}

class SkinsTest : public ::testing::Test {
protected:
    test::TempDir home;
    test::ScopedEnv env{"TOLVAN_HOME", home.path().string()};
    peers::TexturePeer peer;
    platform::RgbaImage skin = peers::patterned_image(64, 64);
    platform::RgbaImage cape = peers::cape_image();

    void SetUp() override { peer.use_as_vendor(); }
    void TearDown() override { test_settings::reset(); }

    std::filesystem::path cache() const { return services::skin_cache_dir(player); }
    std::string profile_path() const { return "/session/minecraft/profile/" + std::string(player); }

    // A player with a skin (and a cape when asked) that the peer serves.
    void serve_player(std::optional<std::string> model = std::nullopt, bool with_cape = false) {
        peer.set_texture("skin", png_bytes(skin));
        if (with_cape) peer.set_texture("cape", png_bytes(cape));
        peer.set_profile(player, peers::textures_record(peer.texture_url("skin"), model,
                                                        with_cape ? std::optional(peer.texture_url("cape")) : std::nullopt));
    }

    // A cache folder as an earlier load leaves it.
    void write_cache(const platform::RgbaImage& image, std::string_view model = "classic",
                     std::optional<std::string> cape_bytes = std::nullopt) {
        test::write_all(cache() / "skin.png", png_bytes(image));
        test::write_all(cache() / "model.txt", std::string(model));
        if (cape_bytes) test::write_all(cache() / "cape.png", *cape_bytes);
    }

    void network_down() { test_settings::set("profile_host", "127.0.0.1:" + std::to_string(peers::unused_port())); }
};

}  // namespace

TEST_F(SkinsTest, LoadsSkinCapeAndArmModelAndCachesTheBytesAsSent) {
    serve_player("slim", true);
    auto loaded = services::load_player_skin(player);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->skin, skin);
    ASSERT_TRUE(loaded->cape);
    EXPECT_EQ(*loaded->cape, cape);
    EXPECT_TRUE(loaded->slim);

    EXPECT_EQ(cache(), home.path() / "launcher" / "skins" / std::string(player));
    EXPECT_EQ(test::read_all(cache() / "skin.png"), png_bytes(skin));
    EXPECT_EQ(test::read_all(cache() / "cape.png"), png_bytes(cape));
    EXPECT_EQ(test::read_all(cache() / "model.txt"), "slim");
    EXPECT_EQ(peer.request_count(profile_path()), 1u);
}

TEST_F(SkinsTest, RejectsWhatIsNotAPlayerIdWithoutLookingAtTheCache) {
    for (std::string id : {"01234567-89ab-cdef-0123-456789abcdef", "0123456789abcdefg123456789abcdef",
                           "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0", ""}) {
        test::write_all(services::skin_cache_dir(id) / "skin.png", png_bytes(skin));
        auto loaded = services::load_player_skin(id);
        ASSERT_FALSE(loaded) << id;
        EXPECT_EQ(loaded.error(), "not a player id") << id;
    }
    EXPECT_EQ(peer.total_requests(), 0u);
}

TEST_F(SkinsTest, CacheIsFreshForTenMinutesFromItsLastWrite) {
    serve_player();
    const platform::RgbaImage cached = peers::patterned_image(64, 64, 5);
    struct Case {
        long age;
        bool request;
    };
    for (auto [age, request] : {Case{0, false}, Case{599, false}, Case{600, true}, Case{-60, true}, Case{86400, true}}) {
        write_cache(cached);
        set_age(cache() / "skin.png", age);
        peer.clear_requests();
        auto loaded = services::load_player_skin(player);
        ASSERT_TRUE(loaded) << age;
        EXPECT_EQ(peer.request_count(profile_path()), request ? 1u : 0u) << age;
        EXPECT_EQ(loaded->skin, request ? skin : cached) << age;
    }
}

TEST_F(SkinsTest, FreshCacheThatNoLongerDecodesMakesARequest) {
    serve_player();
    test::write_all(cache() / "skin.png", peers::broken_png());
    auto loaded = services::load_player_skin(player);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->skin, skin);
    EXPECT_EQ(peer.request_count(profile_path()), 1u);

    // When that request fails as well, its own message is the answer.
    test::write_all(cache() / "skin.png", peers::broken_png());
    peer.answer(profile_path(), "", 503);
    auto failed = services::load_player_skin(player);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "couldn't fetch https://" + peer.profile_host() + profile_path() + " (http status: 503)");
}

TEST_F(SkinsTest, NetworkDownFallsBackToTheCacheWhateverItsAge) {
    write_cache(skin, "slim\n", png_bytes(cape));
    set_age(cache() / "skin.png", 400 * 86400);
    network_down();
    auto loaded = services::load_player_skin(player);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->skin, skin);
    ASSERT_TRUE(loaded->cape);
    EXPECT_EQ(*loaded->cape, cape);
    EXPECT_TRUE(loaded->slim);  // white space around the model word does not count
}

TEST_F(SkinsTest, EachFailureGivesItsMessageWhenThereIsNoCache) {
    const std::string profile_url = "https://" + peer.profile_host() + profile_path();
    const std::string upper_host = "https://LOCALHOST:" + peer.texture_host().substr(10) + "/texture/skin";
    peer.set_texture("skin", png_bytes(skin));
    peer.set_texture("broken", peers::broken_png());
    peer.set_texture("wide", png_bytes(peers::patterned_image(1025, 64)));
    auto textures = [&](const std::string& url) { return peers::base64(peers::textures_record(url)); };
    struct Case {
        const char* what;
        std::string body;
        int status;
        std::string message;
        bool whole = true;  // else the message ends so; the reader's and decoder's own texts are theirs
    };
    const Case cases[] = {
        {"error status", "", 404, "couldn't fetch " + profile_url + " (http status: 404)"},
        {"body over 1 MiB", std::string((1 << 20) + 1, ' '), 200, "the answer is longer than 1048576 bytes"},
        {"not JSON", "{\"id\":", 200, " at line 1 column 7", false},
        {"text after the value", "{}\n x", 200, " at line 2 column 2", false},
        {"no properties", "{}", 200, "this player has no skin set"},
        {"properties not an array", R"({"properties":{"name":"textures"}})", 200, "this player has no skin set"},
        {"no textures property", R"({"properties":[{"name":"other","value":"e30="}]})", 200, "this player has no skin set"},
        {"value not a string", R"({"properties":[{"name":"textures","value":7}]})", 200, "this player has no skin set"},
        {"line break in base64", peers::profile_document(player, "e30=\ne30="), 200, "this player has no skin set"},
        {"url-safe base64", peers::profile_document(player, "e30-"), 200, "this player has no skin set"},
        {"decoded bytes not JSON", peers::profile_document(player, peers::base64("{")), 200, "this player has no skin set"},
        {"no skin address", peers::profile_document(player, peers::base64(R"({"textures":{"CAPE":{"url":"x"}}})")), 200, "this player has no skin set"},
        {"skin address not text", peers::profile_document(player, peers::base64(R"({"textures":{"SKIN":{"url":1}}})")), 200, "this player has no skin set"},
        {"other host", peers::profile_document(player, textures("https://" + peer.profile_host() + "/texture/skin")), 200, "the skin is not on Mojang's texture server"},
        {"host in other case", peers::profile_document(player, textures(upper_host)), 200, "the skin is not on Mojang's texture server"},
        {"no slash after the host", peers::profile_document(player, textures("https://" + peer.texture_host())), 200, "the skin is not on Mojang's texture server"},
        {"host as a prefix", peers::profile_document(player, textures("https://" + peer.texture_host() + "0/texture/skin")), 200, "the skin is not on Mojang's texture server"},
        {"texture missing", peers::profile_document(player, textures(peer.texture_url("gone"))), 200, "couldn't fetch " + peer.texture_url("gone") + " (http status: 404)"},
        {"texture undecodable", peers::profile_document(player, textures(peer.texture_url("broken"))), 200, "", false},
        {"texture too wide", peers::profile_document(player, textures(peer.texture_url("wide"))), 200, "the texture is too large"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(home.path() / "launcher");
        peer.answer(profile_path(), c.body, c.status);
        auto loaded = services::load_player_skin(player);
        ASSERT_FALSE(loaded) << c.what;
        if (c.whole) EXPECT_EQ(loaded.error(), c.message) << c.what;
        else EXPECT_TRUE(loaded.error().size() > c.message.size() && loaded.error().ends_with(c.message))
            << c.what << ": " << loaded.error();
    }
}

TEST_F(SkinsTest, FailedTextureFetchLeavesTheCacheAsItWas) {
    write_cache(skin, "slim", png_bytes(cape));
    set_age(cache() / "skin.png", 3600);
    peer.set_texture("skin", png_bytes(peers::patterned_image(64, 64, 9)));
    peer.set_profile(player, peers::textures_record(peer.texture_url("skin"), "classic", peer.texture_url("no-cape")));
    auto loaded = services::load_player_skin(player);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->skin, skin);
    EXPECT_TRUE(loaded->slim);
    EXPECT_EQ(test::read_all(cache() / "skin.png"), png_bytes(skin));
    EXPECT_EQ(test::read_all(cache() / "model.txt"), "slim");
}

TEST_F(SkinsTest, PlayerWithoutCapeLosesTheCachedCape) {
    write_cache(skin, "classic", png_bytes(cape));
    set_age(cache() / "skin.png", 3600);
    serve_player();
    auto loaded = services::load_player_skin(player);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded->cape);
    EXPECT_FALSE(std::filesystem::exists(cache() / "cape.png"));
    EXPECT_EQ(test::read_all(cache() / "model.txt"), "classic");
}

TEST_F(SkinsTest, ArmModelIsSlimOnlyForTheExactWord) {
    for (auto [model, slim] : {std::pair<const char*, bool>{"slim", true}, {"Slim", false}, {"default", false}}) {
        serve_player(model);
        std::filesystem::remove_all(cache());
        auto loaded = services::load_player_skin(player);
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->slim, slim) << model;
    }
    serve_player();  // no metadata at all
    std::filesystem::remove_all(cache());
    auto loaded = services::load_player_skin(player);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded->slim);
}

TEST_F(SkinsTest, PaddingInsideTheTexturesValueIsSkipped) {
    peer.set_texture("skin", png_bytes(skin));
    std::string value = peers::base64(peers::textures_record(peer.texture_url("skin")));
    value.insert(8, "==");
    peer.answer(profile_path(), peers::profile_document(player, value));
    auto loaded = services::load_player_skin(player);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->skin, skin);
}

TEST_F(SkinsTest, TextureAddressesAreFetchedOverHttpsFromTheTextureHost) {
    peer.set_texture("a/b", "bytes");
    // The peer speaks only HTTPS, so an answer proves the scheme was changed.
    auto fetched = services::fetch_texture(peer.texture_url("a/b", "http"));
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_EQ(*fetched, "bytes");
    EXPECT_EQ(peer.request_count("/texture/a/b"), 1u);

    for (std::string address : {"HTTPS://" + peer.texture_host() + "/texture/a/b", "ftp://" + peer.texture_host() + "/x",
                                "https://user@" + peer.texture_host() + "/x", "https://" + peer.texture_host()}) {
        auto refused = services::fetch_texture(address);
        ASSERT_FALSE(refused) << address;
        EXPECT_EQ(refused.error(), "the skin is not on Mojang's texture server") << address;
    }
}

TEST_F(SkinsTest, TexturesUpTo1024PixelsAreAccepted) {
    peer.set_texture("skin", png_bytes(peers::patterned_image(1024, 1024)));
    peer.set_profile(player, peers::textures_record(peer.texture_url("skin")));
    auto loaded = services::load_player_skin(player);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->skin.width, 1024u);
    EXPECT_EQ(loaded->skin.height, 1024u);
}

TEST_F(SkinsTest, OversizedSkinIsCachedAndTheCacheFailsTheSameWay) {
    peer.set_texture("skin", png_bytes(peers::patterned_image(1025, 64)));
    peer.set_profile(player, peers::textures_record(peer.texture_url("skin")));
    auto loaded = services::load_player_skin(player);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "the texture is too large");
    EXPECT_TRUE(std::filesystem::exists(cache() / "skin.png"));
    EXPECT_FALSE(services::load_cached_skin(player));
}

TEST_F(SkinsTest, CapeThatDoesNotDecodeIsDroppedByTheFallback) {
    peer.set_texture("skin", png_bytes(skin));
    peer.set_texture("cape", peers::broken_png());
    peer.set_profile(player, peers::textures_record(peer.texture_url("skin"), "slim", peer.texture_url("cape")));
    auto loaded = services::load_player_skin(player);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->skin, skin);
    EXPECT_FALSE(loaded->cape);
    EXPECT_TRUE(loaded->slim);
    EXPECT_EQ(test::read_all(cache() / "cape.png"), peers::broken_png());
}

TEST_F(SkinsTest, CachedSkinNeedsOnlyTheSkinFile) {
    EXPECT_FALSE(services::load_cached_skin(player));
    test::write_all(cache() / "skin.png", png_bytes(skin));
    auto cached = services::load_cached_skin(player);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->skin, skin);
    EXPECT_FALSE(cached->cape);
    EXPECT_FALSE(cached->slim);
    for (auto [model, slim] : {std::pair<const char*, bool>{" slim\r\n", true}, {"slim!", false}, {"SLIM", false}}) {
        test::write_all(cache() / "model.txt", model);
        EXPECT_EQ(services::load_cached_skin(player)->slim, slim) << model;
    }
}

TEST(Base64Test, DecodesTheStandardAlphabetStrictly) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TW=Fu", "Man"},       // "=" is skipped wherever it stands
        {"==TWFu==", "Man"},
        {"TWF", "Ma"},          // leftover bits are dropped
        {"T", ""},
        {"+/+/", "\xfb\xff\xbf"},
        {"TW Fu", std::nullopt},
        {"TWFu\n", std::nullopt},
        {"TW-u", std::nullopt},
        {"TW_u", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(services::decode_base64(c.text), c.bytes) << c.text;
}

TEST(DecodeTextureTest, ReportsTheDecodersOwnText) {
    auto broken = services::decode_texture(peers::broken_png());
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().empty());
    auto tall = services::decode_texture(png_bytes(peers::patterned_image(64, 1025)));
    ASSERT_FALSE(tall);
    EXPECT_EQ(tall.error(), "the texture is too large");
    auto odd = services::decode_texture(png_bytes(peers::patterned_image(22, 17)));
    ASSERT_TRUE(odd) << odd.error();
    EXPECT_EQ(odd->width, 22u);
}
