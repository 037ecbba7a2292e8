/*
 * Tests fetching the launcher's news from a local release server. fetch_news downloads news.json
 * and its signature, verifies them before parsing, and on success writes both to the client's data
 * folder exactly as received. read_cached_news checks the cached pair again on each read and shows
 * no posts if either is damaged or missing. Every failure comes back as a message and leaves the
 * earlier cache in place.
 */
#include <gtest/gtest.h>

#include "peers/release_server.hpp"
#include "peers/signing.hpp"
#include "services/news.hpp"
#include "support/temp_dir.hpp"
#include "test_settings.hpp"

using namespace tolvan;
using peers::Signature;
using services::Post;

namespace {

class NewsTest : public ::testing::Test {
protected:
    peers::ReleaseServer server;
    peers::ReleaseClient client{server};

    // Paths are joined onto the client, which gives the data folder the news service reads and
    // writes.
    std::string cached() const { return test::read_all(client / "launcher/news.json"); }
    std::string cached_signature() const { return test::read_all(client / "launcher/news.json.sig"); }
    // Writes a document with a good signature, as a successful fetch would have left it.
    void cache(const std::string& document) const {
        test::write_all(client / "launcher/news.json", document);
        test::write_all(client / "launcher/news.json.sig", peers::sign_hex(document));
    }
};

const std::vector<peers::NewsPost> two_posts = {
    {"2024-05-01", "Tolvan 0.2.0", "Faster chunks.\n\nSee https://tolvan.example/notes"},
    {"2024-04-01", "Hello", "First post"},
};

}  // namespace

TEST_F(NewsTest, VerifiedPostsAreReturnedInOrderAndCachedExactly) {
    const std::string document = peers::news_json(two_posts);
    server.publish_signed("news.json", document);
    // A second signature file with a trailing CRLF replaces the one publish_signed put there. It
    // still verifies, and is cached with those bytes kept.
    server.publish("news.json.sig", peers::sign_hex(document) + "\r\n");
    auto posts = services::fetch_news();
    ASSERT_TRUE(posts) << posts.error();
    EXPECT_EQ(*posts, (std::vector<Post>{{"2024-05-01", "Tolvan 0.2.0", "Faster chunks.\n\nSee https://tolvan.example/notes"},
                                         {"2024-04-01", "Hello", "First post"}}));
    EXPECT_EQ(cached(), document);
    EXPECT_EQ(cached_signature(), peers::sign_hex(document) + "\r\n");
    EXPECT_EQ(services::read_cached_news(), *posts);
}

TEST_F(NewsTest, MembersThatAreMissingOrNotTextsReadAsEmpty) {
    server.publish_signed("news.json", R"({"posts": [
        {"date": "2024-01-01", "title": 5, "extra": true},
        "not an object",
        {"date": null, "title": "t", "body": ["b"]}
    ], "other": 1})");
    auto posts = services::fetch_news();
    ASSERT_TRUE(posts) << posts.error();
    // Entries that are not objects, and members that are missing or not strings, become empty
    // texts. Unknown members are ignored.
    EXPECT_EQ(*posts, (std::vector<Post>{{"2024-01-01", "", ""}, {"", "", ""}, {"", "t", ""}}));
}

TEST_F(NewsTest, NoPostsIsAnEmptyListAndStillCached) {
    // An empty array, an object in place of the array, or no "posts" member all give zero posts,
    // and the document is still cached.
    for (const std::string document : {R"({"posts": []})", R"({"posts": {}})", R"({"news": []})"}) {
        server.publish_signed("news.json", document);
        auto posts = services::fetch_news();
        ASSERT_TRUE(posts) << posts.error();
        EXPECT_TRUE(posts->empty());
        EXPECT_EQ(cached(), document);
    }
}

// With nothing published, the fetch succeeds with no posts and does not touch the cached pair.
TEST_F(NewsTest, NoNewsOnTheServerLeavesTheCacheAlone) {
    cache(peers::news_json(two_posts));
    auto posts = services::fetch_news();
    ASSERT_TRUE(posts) << posts.error();
    EXPECT_TRUE(posts->empty());
    EXPECT_EQ(cached(), peers::news_json(two_posts));
}

TEST_F(NewsTest, BadNewsIsAMessageAndNeverCached) {
    const std::string previous = peers::news_json(two_posts);
    cache(previous);
    const std::string tampered = peers::news_json({{"2024-06-01", "Free gems", "click here"}});
    // The last case has a good signature but broken JSON, so only the prefix is fixed: the
    // parser's details follow it.
    const std::tuple<std::string, Signature, std::string> cases[] = {
        {tampered, Signature::wrong, "the signature is wrong (not published by Tolvan, or damaged)"},
        {tampered, Signature::malformed, "the signature is malformed"},
        {tampered, Signature::missing, "news.json has no signature on " + server.base_url()},
        {"{\"posts\": [}", Signature::good, "the news is not valid: "},
    };
    for (const auto& [document, signature, message] : cases) {
        server.publish_signed("news.json", document, signature);
        auto posts = services::fetch_news();
        ASSERT_FALSE(posts) << message;
        EXPECT_EQ(posts.error().substr(0, message.size()), message);
        EXPECT_EQ(cached(), previous);
    }
}

TEST_F(NewsTest, AnUnreachableServerIsTheReleaseClientsMessage) {
    // Nothing listens on an unused port, so the request fails before any document is read.
    test_settings::set("release_server", "http://127.0.0.1:" + std::to_string(peers::unused_port()));
    auto posts = services::fetch_news();
    ASSERT_FALSE(posts);
    EXPECT_EQ(posts.error().rfind("couldn't reach the release server (", 0), 0u) << posts.error();
}

TEST_F(NewsTest, ADamagedOrMissingCacheShowsNoPosts) {
    EXPECT_TRUE(services::read_cached_news().empty());
    cache(peers::news_json(two_posts));
    EXPECT_EQ(services::read_cached_news().size(), 2u);
    // The document is changed without signing it again, so the cached signature no longer matches.
    test::write_all(client / "launcher/news.json", peers::news_json({{"2024-06-01", "Edited", "by hand"}}));
    EXPECT_TRUE(services::read_cached_news().empty());
    cache("not json");
    EXPECT_TRUE(services::read_cached_news().empty());
    cache(peers::news_json(two_posts));
    std::filesystem::remove(client / "launcher/news.json.sig");
    EXPECT_TRUE(services::read_cached_news().empty());
}

TEST(NewsParse, VerifiesBeforeReading) {
    const std::string document = peers::news_json(two_posts);
    auto posts = services::verify_and_parse_news(document, peers::sign_hex(document));
    ASSERT_TRUE(posts) << posts.error();
    EXPECT_EQ(posts->size(), 2u);
    auto broken = services::verify_and_parse_news("{\n\"posts\": x}", peers::sign_hex("{\n\"posts\": x}"));
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("at line 2 column"), std::string::npos) << broken.error();
}
