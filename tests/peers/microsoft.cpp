/*
 * Serves a fake Microsoft and game sign-in chain on a local HTTP server and points the test
 * settings at it for as long as the peer lives. Each request is recorded, then answered from the
 * endpoint's queue of scripted replies, else its standing reply, else one derived from the request
 * itself. By default the tokens carry one id through the chain: a device-code token grant gives
 * AT-id and RT2-id, then UT-id with UHS-id, then XT-id, then GT-id, which the profile endpoint
 * accepts. An optional hook runs on each request before the reply is written, and tests read back
 * the recorded requests or their count.
 */
#include "peers/microsoft.hpp"

#include <nlohmann/json.hpp>

#include "test_settings.hpp"

namespace tolvan::peers {
namespace {

using Json = nlohmann::ordered_json;
using Endpoint = MicrosoftPeer::Endpoint;
using Reply = MicrosoftPeer::Reply;

constexpr const char* oauth_path = "/consumers/oauth2/v2.0";

std::optional<std::string> after(std::string_view prefix, std::string_view text) {
    // Only text that starts with the prefix and has something after it counts, so "RT-" alone
    // gives nullopt.
    if (!text.starts_with(prefix) || text.size() == prefix.size()) return std::nullopt;
    return std::string(text.substr(prefix.size()));
}

Json body_json(const httplib::Request& request) {
    // With exceptions off, a body that is not JSON parses to a discarded value, so text_at on it
    // yields "".
    return Json::parse(request.body, nullptr, false);  // discarded (not throwing) when not JSON
}

std::string text_at(const Json& value, const Json::json_pointer& pointer) {
    // A missing key or a non-string value both read as "", which the after() checks then reject.
    return value.contains(pointer) && value.at(pointer).is_string() ? value.at(pointer).get<std::string>() : "";
}

Reply refused() { return {400, R"({"error":"invalid_request"})"}; }

// The answer that follows from the request when the test scripted none.
Reply derived(Endpoint endpoint, const httplib::Request& request) {
    std::optional<std::string> id;
    switch (endpoint) {
    case Endpoint::devicecode:
        return {200, R"({"user_code":"ABCD-EFGH","device_code":"device-1",)"
                     R"("verification_uri":"https://www.microsoft.com/link","interval":1,"expires_in":900})"};
    case Endpoint::token: {
        const auto grant = request.get_param_value("grant_type");
        const auto refresh = request.get_param_value("refresh_token");
        // A device-code grant always signs in device_player; a refresh accepts RT- or RT2-, so a
        // refreshed token can be refreshed again, e.g. RT-abc gives AT-abc and RT2-abc.
        if (grant == "urn:ietf:params:oauth:grant-type:device_code")
            id = MicrosoftPeer::device_player;
        else if (grant == "refresh_token")
            id = after("RT-", refresh).or_else([&] { return after("RT2-", refresh); });
        if (!id) return {400, R"({"error":"invalid_grant","error_description":"The refresh token is not valid."})"};
        return {200,
                Json{{"token_type", "bearer"}, {"access_token", "AT-" + *id}, {"refresh_token", "RT2-" + *id}}.dump()};
    }
    case Endpoint::user_auth:
        // The ticket must read "d=AT-<id>", the form a client builds from the access token.
        if (!(id = after("d=AT-", text_at(body_json(request), "/Properties/RpsTicket"_json_pointer)))) return refused();
        return {200, Json{{"Token", "UT-" + *id}, {"DisplayClaims", {{"xui", {{{"uhs", "UHS-" + *id}}}}}}}.dump()};
    case Endpoint::xsts:
        if (!(id = after("UT-", text_at(body_json(request), "/Properties/UserTokens/0"_json_pointer))))
            return refused();
        return {200, Json{{"Token", "XT-" + *id}}.dump()};
    case Endpoint::login: {
        const auto identity = after("XBL3.0 x=UHS-", text_at(body_json(request), "/identityToken"_json_pointer));
        // The identity must be "XBL3.0 x=UHS-<id>;XT-<id>" with the same id on both sides; split +
        // 4 skips ";XT-", so "XBL3.0 x=UHS-p1;XT-p1" gives GT-p1.
        const auto split = identity ? identity->find(";XT-") : std::string::npos;
        if (split == std::string::npos || identity->substr(split + 4) != identity->substr(0, split)) return refused();
        return {200, Json{{"access_token", "GT-" + identity->substr(0, split)}, {"expires_in", 86400}}.dump()};
    }
    case Endpoint::profile:
        if (!(id = after("Bearer GT-", request.get_header_value("Authorization")))) return {401, "{}"};
        // The name takes up to six characters of the id; substr keeps a shorter id whole.
        return {200, Json{{"id", *id}, {"name", "Player_" + id->substr(0, 6)}}.dump()};
    }
    // Reached only by an endpoint value outside the cases above.
    return refused();
}

}  // namespace

std::string MicrosoftPeer::path(Endpoint endpoint) {
    switch (endpoint) {
    case Endpoint::devicecode: return std::string(oauth_path) + "/devicecode";
    case Endpoint::token: return std::string(oauth_path) + "/token";
    case Endpoint::user_auth: return "/user/authenticate";
    case Endpoint::xsts: return "/xsts/authorize";
    case Endpoint::login: return "/authentication/login_with_xbox";
    case Endpoint::profile: return "/minecraft/profile";
    }
    return {};
}

std::string MicrosoftPeer::url(Endpoint endpoint) const { return server_.base_url() + path(endpoint); }

MicrosoftPeer::MicrosoftPeer() {
    for (auto endpoint :
         {Endpoint::devicecode, Endpoint::token, Endpoint::user_auth, Endpoint::xsts, Endpoint::login}) {
        // The routes capture this, so the destructor stops the server before the peer goes away.
        server_.routes().Post(path(endpoint), [this, endpoint](const httplib::Request& req, httplib::Response& res) {
            serve(endpoint, req, res);
        });
    }
    server_.routes().Get(path(Endpoint::profile), [this](const httplib::Request& req, httplib::Response& res) {
        serve(Endpoint::profile, req, res);
    });
    server_.start();
    // The OAuth setting is the base path, not a full endpoint; the devicecode and token paths hang
    // off it.
    test_settings::set("msa_oauth_base", server_.base_url() + oauth_path);
    test_settings::set("xbl_auth_url", url(Endpoint::user_auth));
    test_settings::set("xsts_url", url(Endpoint::xsts));
    test_settings::set("game_login_url", url(Endpoint::login));
    test_settings::set("game_profile_url", url(Endpoint::profile));
}

MicrosoftPeer::~MicrosoftPeer() {
    server_.stop();
    // Settings are reset only after the server has stopped taking requests.
    test_settings::reset();
}

void MicrosoftPeer::script(Endpoint endpoint, std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    auto& queued = scripts_[endpoint].queued;
    // Replies are appended, so repeated calls queue in call order and each one is used once.
    queued.insert(queued.end(), replies.begin(), replies.end());
}

void MicrosoftPeer::always(Endpoint endpoint, Reply reply) {
    std::lock_guard lock(mutex_);
    // A standing reply is used on every request while the queue is empty, and it replaces any
    // earlier one.
    scripts_[endpoint].standing = std::move(reply);
}

void MicrosoftPeer::on_request(Endpoint endpoint, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    scripts_[endpoint].hook = std::move(hook);
}

void MicrosoftPeer::serve(Endpoint endpoint, const httplib::Request& request, httplib::Response& response) {
    std::function<void()> hook;
    std::optional<Reply> reply;
    {
        std::lock_guard lock(mutex_);
        // Every request is recorded, whichever way it is answered; the third field is left empty.
        seen_[endpoint].push_back({request.method, request.path, {}, request.headers, request.body});
        auto& script = scripts_[endpoint];
        // Hook and reply are copied under the lock and used after it is released, so a hook that
        // scripts replies or blocks does not hold the mutex.
        hook = script.hook;
        if (!script.queued.empty()) {
            reply = std::move(script.queued.front());
            script.queued.erase(script.queued.begin());
        } else {
            reply = script.standing;
        }
    }
    if (hook) hook();
    // Derived only when neither a queued nor a standing reply exists.
    if (!reply) reply = derived(endpoint, request);
    response.status = reply->status;
    response.set_content(reply->body, "application/json");
}

std::vector<RecordedRequest> MicrosoftPeer::requests(Endpoint endpoint) const {
    std::lock_guard lock(mutex_);
    auto it = seen_.find(endpoint);
    // Returns a copy, so callers can read it while the server keeps recording.
    return it == seen_.end() ? std::vector<RecordedRequest>() : it->second;
}

std::size_t MicrosoftPeer::count(Endpoint endpoint) const { return requests(endpoint).size(); }

}  // namespace tolvan::peers
