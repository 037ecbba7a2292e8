#include <gtest/gtest.h>

#include <fmt/format.h>

#include "peers/microsoft.hpp"
#include "saved_account_print.hpp"
#include "services/sign_in.hpp"
#include "test_settings.hpp"

using namespace tolvan;
using namespace std::chrono_literals;
using services::SignInResult;
using Endpoint = peers::MicrosoftPeer::Endpoint;
using Reply = peers::MicrosoftPeer::Reply;

namespace {

constexpr const char* offline = "Sorry, but we couldn't connect to our servers.\nPlease make sure that you are online.";
constexpr const char* expired_code = "The code expired.\nPlease try logging in again.";
constexpr const char* client_id = "11111111-2222-3333-4444-555555555555";
const std::string player = peers::MicrosoftPeer::device_player;

std::string message_of(const SignInResult& result) {
    if (result) return "signed in as " + result->uuid;
    return result.error().message.value_or("(cancelled)");
}

std::string nowhere(const std::string& path) {
    return fmt::format("https://127.0.0.1:{}{}", peers::unused_port(), path);
}

// A clock that only the poll's own sleeps move on. At every sleep it notes how many token
// requests the peer had seen, which shows how long each wait before a request was.
struct FakeTiming {
    explicit FakeTiming(const peers::MicrosoftPeer& peer) : peer(peer) {}
    const peers::MicrosoftPeer& peer;
    std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(1'700'000'000s);
    std::vector<std::size_t> token_requests_at_sleep;
    std::function<void(std::size_t sleeps)> at_sleep;

    services::PollTiming timing() {
        return {[this](std::chrono::milliseconds wait) {
                    EXPECT_EQ(wait, 250ms);
                    token_requests_at_sleep.push_back(peer.count(Endpoint::token));
                    if (at_sleep) at_sleep(token_requests_at_sleep.size());
                    now += wait;
                },
                [this] { return now; }};
    }
    // The number of 250 ms steps before each token request.
    std::vector<std::size_t> steps_before_requests() const {
        std::vector<std::size_t> steps(peer.count(Endpoint::token), 0);
        for (std::size_t seen : token_requests_at_sleep) {
            if (seen < steps.size()) ++steps[seen];
        }
        return steps;
    }
};

services::DeviceCode code(std::uint64_t interval = 1, std::uint64_t expires_in = 900) {
    return {"ABCD-EFGH", "device-1", "https://www.microsoft.com/link", interval, expires_in};
}

class SignIn : public ::testing::Test {
protected:
    peers::MicrosoftPeer peer;
    FakeTiming fake{peer};
    services::CancelFlag cancel{0};

    SignInResult poll(services::DeviceCode device = code()) {
        return services::poll_device_token(device, cancel, fake.timing());
    }
};

}  // namespace

TEST_F(SignIn, DeviceCodeSignInSendsEveryRequestAsItShould) {
    peer.script(Endpoint::token, {{400, R"({"error":"authorization_pending"})"}});
    auto started = services::start_device_sign_in();
    ASSERT_TRUE(started) << *started.error().message;
    EXPECT_EQ(started->user_code, "ABCD-EFGH");
    EXPECT_EQ(started->device_code, "device-1");
    EXPECT_EQ(started->interval, 1u);

    const std::uint64_t before = services::whole_seconds(std::chrono::system_clock::now());
    auto result = poll(*started);
    ASSERT_TRUE(result) << message_of(result);
    EXPECT_EQ(result->name, "Player_012345");
    EXPECT_EQ(result->uuid, player);
    EXPECT_EQ(result->token, "GT-" + player);
    EXPECT_EQ(result->refresh, "RT2-" + player);
    EXPECT_GE(result->expires, before + 86400);
    EXPECT_LE(result->expires, services::whole_seconds(std::chrono::system_clock::now()) + 86400);
    EXPECT_EQ(fake.steps_before_requests(), (std::vector<std::size_t>{4, 4}));

    const auto form = [](const peers::RecordedRequest& r) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
        return r.body;
    };
    ASSERT_EQ(peer.count(Endpoint::devicecode), 1u);
    EXPECT_EQ(form(peer.requests(Endpoint::devicecode)[0]),
              fmt::format("client_id={}&scope=XboxLive.signin%20offline_access", client_id));
    for (const auto& r : peer.requests(Endpoint::token)) {
        EXPECT_EQ(form(r), fmt::format("client_id={}&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"
                                       "&device_code=device-1",
                                       client_id));
    }

    const auto json = [](Endpoint endpoint, const peers::MicrosoftPeer& peer) {
        const auto requests = peer.requests(endpoint);
        EXPECT_EQ(requests.size(), 1u);
        const auto& r = requests.at(0);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.headers.find("Content-Type")->second, "application/json; charset=utf-8");
        EXPECT_EQ(r.headers.find("Accept")->second, "application/json");
        return r.body;
    };
    EXPECT_EQ(json(Endpoint::user_auth, peer),
              R"({"Properties":{"AuthMethod":"RPS","SiteName":"user.auth.xboxlive.com","RpsTicket":"d=AT-)" + player +
                  R"("},"RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
    EXPECT_EQ(json(Endpoint::xsts, peer),
              R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["UT-)" + player +
                  R"("]},"RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
    EXPECT_EQ(json(Endpoint::login, peer), R"({"identityToken":"XBL3.0 x=UHS-)" + player + ";XT-" + player + R"("})");

    const auto profile = peer.requests(Endpoint::profile);
    ASSERT_EQ(profile.size(), 1u);
    EXPECT_EQ(profile[0].method, "GET");
    EXPECT_EQ(profile[0].headers.find("Authorization")->second, "Bearer GT-" + player);
    EXPECT_EQ(profile[0].headers.count("Accept"), 0u);
    EXPECT_EQ(profile[0].body, "");
}

TEST_F(SignIn, DeviceCodeAnswerFillsWhatIsMissing) {
    test_settings::set("msa_verification_page", "https://verify.test/link");
    struct Case {
        std::string extra;  // members after the two codes
        std::string page;
        std::uint64_t interval, expires_in;
    };
    const std::vector<Case> cases = {
        {"", "https://verify.test/link", 5, 900},
        {R"(,"interval":0,"expires_in":0)", "https://verify.test/link", 1, 0},
        {R"(,"interval":7,"expires_in":60,"verification_uri":"https://page.test/x")", "https://page.test/x", 7, 60},
        {R"(,"interval":"3","expires_in":"60","verification_uri":5)", "https://verify.test/link", 5, 900},
        {R"(,"interval":-2,"expires_in":-1)", "https://verify.test/link", 5, 900},
        {R"(,"interval":1.5,"expires_in":6e2)", "https://verify.test/link", 5, 900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        peer.script(Endpoint::devicecode, {{200, R"({"user_code":"U","device_code":"D")" + c.extra + "}"}});
        auto started = services::start_device_sign_in();
        ASSERT_TRUE(started) << *started.error().message;
        EXPECT_EQ(started->user_code, "U");
        EXPECT_EQ(started->device_code, "D");
        EXPECT_EQ(started->verification_uri, c.page);
        EXPECT_EQ(started->interval, c.interval);
        EXPECT_EQ(started->expires_in, c.expires_in);
    }
}

TEST_F(SignIn, DeviceCodeRefusals) {
    const std::string refused = "Microsoft refused to start the sign-in.\n";
    const std::vector<std::pair<Reply, std::string>> cases = {
        {{400, R"({"error":"invalid_client","error_description":"AADSTS700016: App not found.\r\nTrace ID: 1"})"},
         refused + "AADSTS700016: App not found."},
        {{200, R"({"device_code":"D"})"}, refused + "Check the app registration."},
        {{200, R"({"user_code":"U"})"}, refused + "Check the app registration."},
        {{201, R"({"user_code":"U","device_code":"D"})"}, refused + "Check the app registration."},
        {{200, "not json"}, refused + "Check the app registration."},
        {{200, R"({"user_code":5,"device_code":"D","error_description":"one line"})"}, refused + "one line"},
        {{500, R"({"error_description":7})"}, refused + "Check the app registration."},
        {{400, R"({"error_description":""})"}, refused},
        {{400, R"({"error_description":"ends\r"})"}, refused + "ends\r"},
    };
    for (const auto& [reply, message] : cases) {
        SCOPED_TRACE(reply.body);
        peer.script(Endpoint::devicecode, {reply});
        auto started = services::start_device_sign_in();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message, message);
    }
}

TEST_F(SignIn, AnswersThatCannotBeReadAreTheOfflineMessage) {
    const std::string empty_object_of_the_limit = "{}" + std::string(10 * 1024 * 1024 - 2, ' ');
    peer.script(
        Endpoint::devicecode,
        {{200, "{\"user_code\":\"\xff\"}"}, {200, empty_object_of_the_limit + " "}, {200, empty_object_of_the_limit}});
    EXPECT_EQ(services::start_device_sign_in().error().message, offline);  // not UTF-8
    EXPECT_EQ(services::start_device_sign_in().error().message, offline);  // one byte over 10 MiB
    EXPECT_EQ(services::start_device_sign_in().error().message,
              "Microsoft refused to start the sign-in.\nCheck the app registration.");  // exactly 10 MiB is read

    test_settings::set("msa_oauth_base", nowhere("/consumers/oauth2/v2.0"));
    EXPECT_EQ(services::start_device_sign_in().error().message, offline);
    EXPECT_EQ(message_of(poll()), offline);
    EXPECT_EQ(message_of(services::refresh_sign_in({"", "", "", "RT-" + player, 0})), offline);

    for (const char* setting : {"xbl_auth_url", "xsts_url", "game_login_url", "game_profile_url"}) {
        SCOPED_TRACE(setting);
        const std::string before = test_settings::get(setting);
        test_settings::set(setting, nowhere("/x"));
        EXPECT_EQ(message_of(services::xbox_sign_in("AT-" + player, "RT-" + player)), offline);
        test_settings::set(setting, before);
    }
    EXPECT_EQ(message_of(services::xbox_sign_in("AT-" + player, "RT-" + player)), "signed in as " + player);
}

TEST_F(SignIn, PollWaitsTheIntervalAndSlowDownAddsFiveSecondsToEveryLaterWait) {
    peer.script(Endpoint::token, {{400, R"({"error":"authorization_pending"})"},
                                  {400, R"({"error":"slow_down"})"},
                                  {400, R"({"error":"authorization_pending"})"},
                                  {400, R"({"error":"slow_down"})"}});
    auto result = poll(code(2));
    ASSERT_TRUE(result) << message_of(result);
    EXPECT_EQ(fake.steps_before_requests(), (std::vector<std::size_t>{8, 8, 28, 28, 48}));
}

TEST_F(SignIn, PollOutcomes) {
    const std::vector<std::pair<std::vector<Reply>, std::string>> cases = {
        {{{400, R"({"error":"authorization_pending"})"}, {400, R"({"access_token":"AT-x","refresh_token":"RT-x"})"}},
         "signed in as x"},
        {{{400, R"({"error":"expired_token"})"}}, expired_code},
        {{{400, R"({"error":"authorization_declined"})"}}, "The sign-in was declined."},
        {{{400, R"({"error":"bad_verification_code","error_description":"First line.\r\nSecond line."})"}},
         "Sign-in failed.\nFirst line."},
        {{{200, "{}"}}, "Sign-in failed.\n"},
        {{{200, R"({"access_token":"AT-x"})"}}, "Sign-in failed.\n"},
        {{{400, R"({"error":7,"error_description":"why"})"}}, "Sign-in failed.\nwhy"},
        {{{500, "<html>"}}, "Sign-in failed.\n"},
    };
    for (const auto& [replies, message] : cases) {
        SCOPED_TRACE(message);
        peer.script(Endpoint::token, replies);
        EXPECT_EQ(message_of(poll()), message);
    }
}

TEST_F(SignIn, TheCodeExpiresAtItsDeadline) {
    EXPECT_EQ(message_of(poll(code(1, 0))), expired_code);
    EXPECT_EQ(peer.count(Endpoint::token), 0u);
    EXPECT_EQ(fake.token_requests_at_sleep.size(), 4u);

    // Requests at 1 s and 2 s are still within 2 s; the one due at 3 s is not sent.
    peer.always(Endpoint::token, {400, R"({"error":"authorization_pending"})"});
    EXPECT_EQ(message_of(poll(code(1, 2))), expired_code);
    EXPECT_EQ(peer.count(Endpoint::token), 2u);
}

TEST_F(SignIn, AClockBefore1970SkipsTheExpiryTest) {
    peer.always(Endpoint::token, {400, R"({"error":"authorization_pending"})"});
    fake.now = std::chrono::system_clock::time_point(-2500ms);
    // The deadline is 0; requests go out at -1.5 s, -0.5 s and 0.5 s; at 1.5 s the code has expired.
    EXPECT_EQ(message_of(poll(code(1, 0))), expired_code);
    EXPECT_EQ(peer.count(Endpoint::token), 3u);
}

TEST_F(SignIn, ACancelEndsThePollBeforeTheNextStep) {
    cancel = 1;
    EXPECT_EQ(poll().error().message, std::nullopt);
    EXPECT_TRUE(fake.token_requests_at_sleep.empty());

    cancel = 0;
    peer.always(Endpoint::token, {400, R"({"error":"authorization_pending"})"});
    fake.at_sleep = [this](std::size_t sleeps) {
        if (sleeps == 6) cancel = 2;
    };
    EXPECT_EQ(poll().error().message, std::nullopt);
    EXPECT_EQ(fake.token_requests_at_sleep.size(), 6u);
    EXPECT_EQ(peer.count(Endpoint::token), 1u);
}

TEST_F(SignIn, ACancelWhileARequestIsInFlightLetsItsAnswerCount) {
    peer.on_request(Endpoint::token, [this] { cancel = 1; });
    auto result = poll();
    EXPECT_EQ(message_of(result), "signed in as " + player);

    cancel = 0;
    peer.script(Endpoint::token, {{400, R"({"error":"authorization_pending"})"}});
    EXPECT_EQ(poll().error().message, std::nullopt);
    EXPECT_EQ(peer.count(Endpoint::token), 2u);  // the pending answer led to a wait, which saw the flag
}

TEST_F(SignIn, RenewalSendsTheRefreshTokenAndKeepsTheNewOne) {
    const std::string id = "fedcba9876543210fedcba9876543210";
    auto renewed = services::refresh_sign_in({"Old", "other", "old-token", "RT-" + id, 5});
    ASSERT_TRUE(renewed) << message_of(renewed);
    EXPECT_EQ(*renewed, (services::SavedAccount{"Player_fedcba", id, "GT-" + id, "RT2-" + id, renewed->expires}));
    const auto requests = peer.requests(Endpoint::token);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, fmt::format("client_id={}&grant_type=refresh_token&refresh_token=RT-{}"
                                            "&scope=XboxLive.signin%20offline_access",
                                            client_id, id));
}

TEST_F(SignIn, RenewalWithoutBothTokensHasExpired) {
    for (const Reply& reply : std::vector<Reply>{{200, R"({"access_token":"AT-x"})"},
                                                 {200, R"({"refresh_token":"RT-x","access_token":5})"},
                                                 {400, R"({"error":"invalid_grant"})"},
                                                 {200, "not json"}}) {
        SCOPED_TRACE(reply.body);
        peer.script(Endpoint::token, {reply});
        EXPECT_EQ(message_of(services::refresh_sign_in({"", "", "", "RT-x", 0})),
                  "Your sign-in has expired.\nPlease log in again.");
    }
    EXPECT_EQ(peer.count(Endpoint::user_auth), 0u);
}

TEST_F(SignIn, EveryRefusalOfTheXboxChainHasItsMessage) {
    test_settings::set("xbox_website", "https://xbox.test");
    struct Case {
        Endpoint endpoint;
        Reply reply;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Endpoint::user_auth, {401, "{}"}, "Xbox Live sign-in failed (HTTP 401)."},
        {Endpoint::user_auth, {200, R"({"Token":"UT-x"})"}, "Xbox Live sign-in failed (HTTP 200)."},
        {Endpoint::user_auth,
         {200, R"({"Token":"UT-x","DisplayClaims":{"xui":[]}})"},
         "Xbox Live sign-in failed (HTTP 200)."},
        {Endpoint::user_auth,
         {200, R"({"Token":"UT-x","DisplayClaims":{"xui":[{"uhs":1}]}})"},
         "Xbox Live sign-in failed (HTTP 200)."},
        {Endpoint::user_auth,
         {200, R"({"DisplayClaims":{"xui":[{"uhs":"UHS-x"}]}})"},
         "Xbox Live sign-in failed (HTTP 200)."},
        {Endpoint::xsts,
         {401, R"({"XErr":2148916233})"},
         "This Microsoft account has no Xbox profile.\nSign in once at https://xbox.test to create one."},
        {Endpoint::xsts, {401, R"({"XErr":2148916235})"}, "Xbox Live isn't available in your country."},
        {Endpoint::xsts,
         {401, R"({"XErr":2148916236})"},
         "This account needs adult verification on https://xbox.test."},
        {Endpoint::xsts,
         {401, R"({"XErr":2148916237})"},
         "This account needs adult verification on https://xbox.test."},
        {Endpoint::xsts,
         {401, R"({"XErr":2148916238})"},
         "This is a child account.\nAdd it to a Microsoft family on https://xbox.test."},
        {Endpoint::xsts, {401, R"({"XErr":2148916234})"}, "Xbox sign-in failed (HTTP 401).\n2148916234"},
        {Endpoint::xsts, {400, "{}"}, "Xbox sign-in failed (HTTP 400).\nnull"},
        {Endpoint::xsts, {401, R"({"XErr":"2148916233"})"}, "Xbox sign-in failed (HTTP 401).\n\"2148916233\""},
        {Endpoint::xsts, {401, R"({"XErr":-1})"}, "Xbox sign-in failed (HTTP 401).\n-1"},
        {Endpoint::xsts, {200, R"({"Token":7,"XErr":2148916235})"}, "Xbox Live isn't available in your country."},
        {Endpoint::login, {403, "{}"}, "Minecraft refused this app (invalid app registration)."},
        {Endpoint::login, {500, "{}"}, "Minecraft sign-in failed (HTTP 500)."},
        {Endpoint::login, {200, R"({"access_token":null})"}, "Minecraft sign-in failed (HTTP 200)."},
        {Endpoint::profile, {404, R"({"error":"NOT_FOUND"})"}, "This account doesn't own Minecraft: Java Edition."},
        {Endpoint::profile, {200, R"({"id":"x"})"}, "Couldn't read the Minecraft profile (HTTP 200)."},
        {Endpoint::profile, {429, R"({"name":"x"})"}, "Couldn't read the Minecraft profile (HTTP 429)."},
        {Endpoint::profile, {500, "not json"}, "Couldn't read the Minecraft profile (HTTP 500)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        peer.script(c.endpoint, {c.reply});
        EXPECT_EQ(message_of(services::xbox_sign_in("AT-x", "RT-x")), c.message);
    }
}

TEST_F(SignIn, TheGameTokenCountsWhateverTheLoginStatusAndSetsTheEnd) {
    const auto now = [] { return services::whole_seconds(std::chrono::system_clock::now()); };
    peer.script(Endpoint::login, {{403, R"({"access_token":"GT-x","expires_in":3600})"}});
    std::uint64_t before = now();
    auto result = services::xbox_sign_in("AT-x", "RT-x");
    ASSERT_TRUE(result) << message_of(result);
    EXPECT_EQ(result->token, "GT-x");
    EXPECT_EQ(result->refresh, "RT-x");
    EXPECT_GE(result->expires, before + 3600);
    EXPECT_LE(result->expires, now() + 3600);

    peer.script(Endpoint::login, {{200, R"({"access_token":"GT-x","expires_in":"60"})"}});
    before = now();
    result = services::xbox_sign_in("AT-x", "RT-x");
    ASSERT_TRUE(result) << message_of(result);
    EXPECT_GE(result->expires, before + 86400);
    EXPECT_LE(result->expires, now() + 86400);
}

TEST(SignInParts, ParseTokenResponseNeedsBothTokensAsText) {
    using platform::Json;
    EXPECT_EQ(services::parse_token_response(Json::parse(R"({"refresh_token":"r","access_token":"a"})")),
              (std::pair<std::string, std::string>{"a", "r"}));
    for (const char* text : {R"({"access_token":"a"})", R"({"access_token":"a","refresh_token":null})", "[]", "null",
                             R"({"access_token":1,"refresh_token":"r"})"}) {
        EXPECT_EQ(services::parse_token_response(Json::parse(text)), std::nullopt) << text;
    }
}
