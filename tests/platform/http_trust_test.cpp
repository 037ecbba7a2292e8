#include <gtest/gtest.h>

#include "peers/server.hpp"
#include "platform/http.hpp"
#include "test_settings.hpp"

using namespace tolvan;
using platform::http::Failure;

// The parsed roots are shared between requests; what each request trusts must still follow its
// own extra CA file, and a file that cannot be read must not be remembered as good.
TEST(HttpTrust, EachRequestTrustsWhatItsOwnCaFileSays) {
    peers::Server server(peers::Server::Scheme::https);
    server.routes().Get("/ok", [](const auto&, auto& res) { res.set_content("secure", "text/plain"); });
    server.start();
    platform::http::Request r;
    r.url = server.base_url() + "/ok";
    for (int round = 0; round < 2; ++round) {
        r.extra_ca_file = "/nonexistent/ca.pem";
        auto unreadable = platform::http::fetch(r, 100);
        ASSERT_FALSE(unreadable);
        EXPECT_EQ(unreadable.error().stage, Failure::Stage::no_answer);
        r.extra_ca_file = std::string(test_settings::ca_file);
        auto trusted = platform::http::fetch(r, 100);
        ASSERT_TRUE(trusted) << trusted.error().message;
        r.extra_ca_file.clear();
        EXPECT_FALSE(platform::http::fetch(r, 100));
    }
}
