/*
 * Tests platform::http fetch and stream against a local peers::Server: whole-body fetches under a
 * byte limit, error statuses, gzip bodies counted after decoding, chunked streaming whose
 * callbacks can refuse, form encoding, connection failures, HTTPS with an extra CA, and time-outs.
 * A Failure carries a stage (no_answer, error_status, body or refused), a message and sometimes
 * the status, and the tests check all three. HttpTest serves fixed routes on a fresh server for
 * each test. KeptConnectionsTest uses a server that keeps connections open and counts them, to
 * show when a Connections object reuses one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <zlib.h>

#include "peers/server.hpp"
#include "platform/http.hpp"
#include "test_settings.hpp"

using namespace tolvan;
using platform::http::Failure;
using platform::http::Request;

namespace {

// Compresses `data` into gzip format at level 9; window bits of 15 + 16 ask zlib for a gzip
// wrapper instead of the zlib one.
std::string gzip(const std::string& data) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // compressBound plus 32 bytes of slack for the larger gzip header and trailer, so a single
    // deflate call with Z_FINISH can finish.
    std::string out(compressBound(data.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = data.size();
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = out.size();
    deflate(&zs, Z_FINISH);
    // Trims the buffer to the bytes deflate produced.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

class HttpTest : public ::testing::Test {
protected:
    peers::Server server;
    void SetUp() override {
        auto& r = server.routes();
        r.Get("/ok", [](const auto&, auto& res) { res.set_content("hello", "text/plain"); });
        // Status only, with no body.
        r.Get("/missing", [](const auto&, auto& res) { res.status = 404; });
        // An error status that still has a body, for requests that want it handed back.
        r.Get("/teapot", [](const auto&, auto& res) {
            res.status = 418;
            res.set_content("{\"error\":\"x\"}", "application/json");
        });
        // 5000 'z' bytes sent compressed; decoded they are 5000 bytes.
        r.Get("/zipped", [](const auto&, auto& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(gzip(std::string(5000, 'z')), "text/plain");
        });
        // 300000 bytes: four full 64 KiB chunks and a short fifth.
        r.Get("/big", [](const auto&, auto& res) { res.set_content(std::string(300000, 'b'), "text/plain"); });
        r.Get("/cut", [](const auto&, auto& res) {
            // Declares 1000 bytes but sends only 500, so the body is cut short.
            res.set_content_provider(1000, "text/plain", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset > 0) return false;  // stop half-way: the connection closes
                sink.write(std::string(500, 'c').data(), 500);
                return true;
            });
        });
        // Echoes the request's Content-Type and body, separated by '|'.
        r.Post("/echo", [](const httplib::Request& req, auto& res) {
            res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
        });
        server.start();
    }
    // A GET of `path` on this server with a 10 s time-out.
    Request get(const std::string& path) {
        Request r;
        r.url = server.base_url() + path;
        r.timeout = std::chrono::seconds(10);
        return r;
    }
};

}  // namespace

TEST_F(HttpTest, ReadsWholeBody) {
    // The limit of 100 bytes is above the five-byte body.
    auto res = platform::http::fetch(get("/ok"), 100);
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "hello");
}

TEST_F(HttpTest, ErrorStatusFailsOrIsHandedBack) {
    // By default a non-2xx status is a failure at the error_status stage that carries the status.
    auto failed = platform::http::fetch(get("/missing"), 100);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().stage, Failure::Stage::error_status);
    EXPECT_EQ(failed.error().status, 404);
    EXPECT_EQ(failed.error().message, "http status: 404");

    auto req = get("/teapot");
    // With error_status_fails off, the status and body come back as a normal answer.
    req.error_status_fails = false;
    auto answered = platform::http::fetch(req, 100);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 418);
    EXPECT_EQ(answered->body, "{\"error\":\"x\"}");
}

// The limit applies to the decoded size: 5000 decoded bytes fit a limit of 5000 although far fewer
// came over the wire, and 4999 fails at the body stage.
TEST_F(HttpTest, LimitCountsDecodedBytes) {
    auto zipped = platform::http::fetch(get("/zipped"), 5000);
    ASSERT_TRUE(zipped) << zipped.error().message;
    EXPECT_EQ(zipped->body, std::string(5000, 'z'));
    auto over = platform::http::fetch(get("/zipped"), 4999);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().stage, Failure::Stage::body);
}

TEST_F(HttpTest, BodyOverLimitAndBrokenBodyAreBodyFailures) {
    // One byte over the limit is a body failure that still reports the status already received.
    auto over = platform::http::fetch(get("/big"), 299999);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().stage, Failure::Stage::body);
    EXPECT_EQ(over.error().status, 200);
    auto cut = platform::http::fetch(get("/cut"), 10000);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().stage, Failure::Stage::body);
    EXPECT_FALSE(cut.error().message.empty());
    // The message for the cut body is non-empty and on a single line.
    EXPECT_EQ(cut.error().message.find('\n'), std::string::npos);
}

TEST_F(HttpTest, StreamsInChunksOfAtMost64KiBAfterTheAnswer) {
    std::vector<std::string> events;
    std::size_t total = 0, largest = 0;
    // The answer callback runs once with the status before any chunk; "chunk" is recorded only for
    // the first chunk after it.
    auto status = platform::http::stream(
        get("/big"),
        [&](long s) -> std::expected<void, std::string> {
            events.push_back("answer " + std::to_string(s));
            return {};
        },
        [&](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
            if (events.size() == 1) events.push_back("chunk");
            total += chunk.size();
            largest = std::max(largest, chunk.size());
            return {};
        });
    ASSERT_TRUE(status);
    EXPECT_EQ(events, (std::vector<std::string>{"answer 200", "chunk"}));
    EXPECT_EQ(total, 300000u);
    EXPECT_LE(largest, platform::http::chunk_size);
}

TEST_F(HttpTest, CallbackRefusalEndsTheTransferWithItsMessage) {
    // The answer callback may be nullptr.
    auto status = platform::http::stream(
        get("/big"), nullptr,
        [](std::span<const std::uint8_t>) -> std::expected<void, std::string> { return std::unexpected("disk full"); });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().stage, Failure::Stage::refused);
    EXPECT_EQ(status.error().message, "disk full");
}

TEST_F(HttpTest, PostsFormBodies) {
    auto req = get("/echo");
    req.method = "POST";
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // form_encode joins pairs with '=' and '&' and percent-encodes a space as %20, '&' as %26 and
    // '=' as %3D.
    req.body = platform::http::form_encode({{"scope", "XboxLive.signin offline_access"}, {"a&b", "="}});
    auto res = platform::http::fetch(req, 1000);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "application/x-www-form-urlencoded|scope=XboxLive.signin%20offline_access&a%26b=%3D");
}

TEST(Http, NoAnswerFromAClosedPort) {
    Request r;
    // unused_port gives a port with nothing listening, so the connect fails before any answer.
    r.url = "http://127.0.0.1:" + std::to_string(peers::unused_port()) + "/x";
    auto res = platform::http::fetch(r, 100);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().stage, Failure::Stage::no_answer);
    EXPECT_FALSE(res.error().message.empty());
}

TEST(Http, HttpsTrustsTheExtraCaOnlyWhenGiven) {
    peers::Server server(peers::Server::Scheme::https);
    server.routes().Get("/ok", [](const auto&, auto& res) { res.set_content("secure", "text/plain"); });
    server.start();
    Request r;
    r.url = server.base_url() + "/ok";
    // Without extra_ca_file the server's certificate is not trusted, and the fetch fails at the
    // no_answer stage.
    auto untrusted = platform::http::fetch(r, 100);
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().stage, Failure::Stage::no_answer);
    r.extra_ca_file = std::string(test_settings::ca_file);
    auto trusted = platform::http::fetch(r, 100);
    ASSERT_TRUE(trusted) << trusted.error().message;
    EXPECT_EQ(trusted->body, "secure");
}

TEST(Http, TimeOutCoversTheBody) {
    peers::Server server;
    std::atomic<bool> done{false};
    // Sends one byte, then every call of the provider sleeps up to 50 × 20 ms; the first returns
    // true and the next false. A 300 ms time-out must therefore expire during the body.
    server.routes().Get("/slow", [&](const auto&, auto& res) {
        res.set_content_provider(100, "text/plain", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset == 0) sink.write("x", 1);
            for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return offset == 0;
        });
    });
    server.start();
    Request r;
    r.url = server.base_url() + "/slow";
    r.timeout = std::chrono::milliseconds(300);
    auto res = platform::http::fetch(r, 1000);
    // Stops the provider's sleeps so the server can shut down promptly.
    done = true;
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().stage, Failure::Stage::body);
    EXPECT_NE(res.error().message.find("timed out"), std::string::npos) << res.error().message;
}

TEST_F(HttpTest, StreamedChunksAreFull64KiBButTheLast) {
    std::vector<std::size_t> sizes;
    auto status = platform::http::stream(get("/big"), nullptr,
                                         [&](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
                                             sizes.push_back(chunk.size());
                                             return {};
                                         });
    ASSERT_TRUE(status) << status.error().message;
    const std::size_t full = platform::http::chunk_size;
    // With 65536-byte chunks, 300000 bytes arrive as four full chunks and a last one of 37856.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{full, full, full, full, 300000 - 4 * full}));

    // The last, short chunk can be refused like any other.
    auto refused = platform::http::stream(
        get("/big"), nullptr, [](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
            if (chunk.size() < platform::http::chunk_size) return std::unexpected("no room for the tail");
            return {};
        });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().stage, Failure::Stage::refused);
    EXPECT_EQ(refused.error().message, "no room for the tail");
}

namespace {

// A peer that keeps connections open, as real servers do; /wait?ms=N answers after N ms.
class KeptConnectionsTest : public ::testing::Test {
protected:
    // Keeps connections open, so reuse shows in connection_count.
    peers::Server server{peers::Server::Scheme::http, peers::Server::Connections::keep_open};
    std::atomic<int> answers{0};  // counted before the answer goes out, unlike the recorded requests
    void SetUp() override {
        server.routes().Get("/ok", [this](const auto&, auto& res) {
            ++answers;
            res.set_content("kept", "text/plain");
        });
        // Sleeps for the ms query parameter before answering.
        server.routes().Get("/wait", [](const httplib::Request& req, auto& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(req.get_param_value("ms"))));
            res.set_content("waited", "text/plain");
        });
    }
    // A null `connections` means the request shares no connection.
    Request get(const std::string& path, platform::http::Connections* connections,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        Request r;
        r.url = server.base_url() + path;
        r.timeout = timeout;
        r.connections = connections;
        return r;
    }
};

}  // namespace

// Three fetches through one Connections share a single connection; two fetches without it open one
// each, making 3. Five answers show that each request reached the server once.
TEST_F(KeptConnectionsTest, RequestsThroughConnectionsShareOneAndOthersOpenTheirOwn) {
    server.start();
    platform::http::Connections connections;
    for (int i = 0; i < 3; ++i) {
        auto res = platform::http::fetch(get("/ok", &connections), 100);
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(res->body, "kept");
    }
    EXPECT_EQ(server.connection_count(), 1u);
    // Without them every request is a connection of its own, however long the server would keep it.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(platform::http::fetch(get("/ok", nullptr), 100));
    EXPECT_EQ(server.connection_count(), 3u);
    EXPECT_EQ(answers, 5);
}

TEST_F(KeptConnectionsTest, ATimeOutCoversEachRequestWholeOnAKeptConnection) {
    server.start();
    platform::http::Connections connections;
    // Four answers of 200 ms under a time-out of 500 ms: each request has it to itself.
    for (int i = 0; i < 4; ++i) {
        // 4 × 200 ms is 800 ms in all, more than 500 ms, so passing shows the time-out restarts
        // for each request.
        auto res = platform::http::fetch(get("/wait?ms=200", &connections, std::chrono::milliseconds(500)), 100);
        ASSERT_TRUE(res) << res.error().message;
    }
    EXPECT_EQ(server.connection_count(), 1u);
    // A 2000 ms answer under a 500 ms time-out fails with no_answer before the status arrives.
    auto late = platform::http::fetch(get("/wait?ms=2000", &connections, std::chrono::milliseconds(500)), 100);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().stage, Failure::Stage::no_answer);
    EXPECT_NE(late.error().message.find("timed out"), std::string::npos) << late.error().message;
    // The connection that timed out is not taken again: its answer may still come.
    auto next = platform::http::fetch(get("/ok", &connections), 100);
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(next->body, "kept");
    // The second connection shows the timed-out one was dropped.
    EXPECT_EQ(server.connection_count(), 2u);
}

TEST_F(KeptConnectionsTest, AConnectionTheServerClosedIsNotUsedAgain) {
    // Closed after every second answer with notice, and when idle for a moment without it.
    server.routes().set_keep_alive_max_count(2);
    server.routes().set_keep_alive_timeout(0);
    server.start();
    platform::http::Connections connections;
    for (int i = 0; i < 4; ++i) {
        auto res = platform::http::fetch(get("/ok", &connections), 100);
        ASSERT_TRUE(res) << i << ": " << res.error().message;
    }
    const std::size_t busy = server.connection_count();
    // Four requests at two answers per connection need at least two connections.
    EXPECT_GE(busy, 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server has hung up by now
    auto after_idle = platform::http::fetch(get("/ok", &connections), 100);
    ASSERT_TRUE(after_idle) << after_idle.error().message;
    // After the idle hang-up exactly one new connection is opened; a total of five answers shows
    // no request was sent again on a dead connection.
    EXPECT_EQ(server.connection_count(), busy + 1);
    EXPECT_EQ(answers, 5);  // each reached the server once
}

TEST_F(KeptConnectionsTest, TwoThreadsOnOneSetOfConnectionsEachGetAnAnswer) {
    // Meant for one request at a time; the second thread's requests then make connections of
    // their own instead of sharing one under way.
    server.start();
    platform::http::Connections connections;
    std::atomic<int> answered{0};
    auto client = [&] {
        for (int i = 0; i < 20; ++i)
            if (auto res = platform::http::fetch(get("/wait?ms=2", &connections), 100); res && res->body == "waited")
                ++answered;
    };
    std::thread first(client), second(client);
    first.join();
    second.join();
    // 2 threads × 20 requests, each of which must be answered.
    EXPECT_EQ(answered, 40);
    // The bound of 21 allows a fresh connection for each of one thread's 20 requests besides the
    // shared one.
    EXPECT_LE(server.connection_count(), 21u);
}

TEST(Http, AKeptConnectionIsOnlyForRequestsThatTrustTheSameRoots) {
    peers::Server server(peers::Server::Scheme::https, peers::Server::Connections::keep_open);
    server.routes().Get("/ok", [](const auto&, auto& res) { res.set_content("secure", "text/plain"); });
    server.start();
    platform::http::Connections connections;
    Request r;
    r.url = server.base_url() + "/ok";
    r.connections = &connections;
    r.extra_ca_file = std::string(test_settings::ca_file);
    ASSERT_TRUE(platform::http::fetch(r, 100));
    ASSERT_TRUE(platform::http::fetch(r, 100));
    EXPECT_EQ(server.connection_count(), 1u);
    // The open connection was checked against the test CA, which this request does not trust.
    r.extra_ca_file.clear();
    auto untrusted = platform::http::fetch(r, 100);
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().stage, Failure::Stage::no_answer);
}
