#include "services/sign_in.hpp"

#include <fmt/format.h>
#include <limits>
#include <thread>

#include "platform/text.hpp"
#include "services/build_settings.hpp"

namespace tolvan::services {
namespace {

using namespace std::chrono_literals;
using platform::Json;
using platform::member;
using platform::member_text;
using platform::member_u64;

constexpr std::string_view scope = "XboxLive.signin offline_access";
constexpr std::string_view offline_message =
    "Sorry, but we couldn't connect to our servers.\nPlease make sure that you are online.";
constexpr std::string_view expired_code_message = "The code expired.\nPlease try logging in again.";
constexpr std::size_t answer_limit = 10 * 1024 * 1024;
constexpr auto poll_step = 250ms;

std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Every status is an answer here: the chain reads the body of a refusal too.
platform::http::Request sign_in_request(std::string url) {
    platform::http::Request request;
    request.url = std::move(url);
    request.timeout = 30s;
    request.extra_ca_file = build_settings::extra_ca_file();
    request.error_status_fails = false;
    return request;
}

std::string first_line(std::string_view text) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return std::string(text);
    text = text.substr(0, end);
    if (text.ends_with('\r')) text.remove_suffix(1);
    return std::string(text);
}

std::string token_url() { return fmt::format("{}/token", build_settings::msa_oauth_base()); }

SignInError xsts_refusal(const HttpAnswer& answer) {
    const std::string site = build_settings::xbox_website();
    switch (member_u64(answer.body, "XErr").value_or(0)) {
    case 2148916233:
        return sign_in_error(
            fmt::format("This Microsoft account has no Xbox profile.\nSign in once at {} to create one.", site));
    case 2148916235:
        return sign_in_error("Xbox Live isn't available in your country.");
    case 2148916236:
    case 2148916237:
        return sign_in_error(fmt::format("This account needs adult verification on {}.", site));
    case 2148916238:
        return sign_in_error(fmt::format("This is a child account.\nAdd it to a Microsoft family on {}.", site));
    default:
        const Json* code = member(answer.body, "XErr");
        return sign_in_error(fmt::format("Xbox sign-in failed (HTTP {}).\n{}", answer.status,
                                         platform::dump_json(code ? *code : Json())));
    }
}

}  // namespace

std::shared_ptr<CancelFlag> new_cancel_flag() { return std::make_shared<CancelFlag>(0); }

PollTiming real_poll_timing() {
    return {[](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); },
            [] { return std::chrono::system_clock::now(); }};
}

std::uint64_t whole_seconds(std::chrono::system_clock::time_point time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

SignInError sign_in_error(std::string_view message) { return SignInError{std::string(message)}; }

std::optional<std::pair<std::string, std::string>> parse_token_response(const Json& body) {
    const auto* access = member_text(body, "access_token");
    const auto* refresh = member_text(body, "refresh_token");
    if (!access || !refresh) return std::nullopt;
    return std::pair{*access, *refresh};
}

std::expected<HttpAnswer, SignInError> read_json_response(
    const std::expected<platform::http::Response, platform::http::Failure>& outcome) {
    if (!outcome || !platform::is_valid_utf8(outcome->body)) return std::unexpected(sign_in_error(offline_message));
    auto value = platform::parse_json(outcome->body);
    return HttpAnswer{static_cast<std::uint16_t>(outcome->status), value ? std::move(*value) : Json()};
}

std::expected<HttpAnswer, SignInError> post_form(const std::string& url, const FormFields& fields) {
    auto request = sign_in_request(url);
    request.method = "POST";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = platform::http::form_encode(fields);
    return read_json_response(platform::http::fetch(request, answer_limit));
}

std::expected<HttpAnswer, SignInError> post_json(const std::string& url, const Json& value) {
    auto request = sign_in_request(url);
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Accept", "application/json"}};
    request.body = platform::dump_json(value);
    return read_json_response(platform::http::fetch(request, answer_limit));
}

std::expected<DeviceCode, SignInError> start_device_sign_in() {
    auto answer = post_form(fmt::format("{}/devicecode", build_settings::msa_oauth_base()),
                            {{"client_id", build_settings::msa_client_id()}, {"scope", std::string(scope)}});
    if (!answer) return std::unexpected(answer.error());
    const Json& body = answer->body;
    const auto* user_code = member_text(body, "user_code");
    const auto* device_code = member_text(body, "device_code");
    if (answer->status != 200 || !user_code || !device_code) {
        const auto* description = member_text(body, "error_description");
        return std::unexpected(
            sign_in_error(fmt::format("Microsoft refused to start the sign-in.\n{}",
                                      description ? first_line(*description) : "Check the app registration.")));
    }
    DeviceCode code;
    code.user_code = *user_code;
    code.device_code = *device_code;
    const auto* page = member_text(body, "verification_uri");
    code.verification_uri = page ? *page : build_settings::msa_verification_page();
    code.interval = std::max<std::uint64_t>(member_u64(body, "interval").value_or(5), 1);
    code.expires_in = member_u64(body, "expires_in").value_or(900);
    return code;
}

SignInResult poll_device_token(DeviceCode code, const CancelFlag& cancel, const PollTiming& timing) {
    const std::uint64_t deadline = add_capped(whole_seconds(timing.now()), code.expires_in);
    std::uint64_t interval = code.interval;
    for (;;) {
        const std::uint64_t steps = interval > std::numeric_limits<std::uint64_t>::max() / 4
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : interval * 4;
        for (std::uint64_t step = 0; step < steps; ++step) {
            if (cancel.load(std::memory_order_relaxed) != 0) return std::unexpected(SignInError{});
            timing.sleep(poll_step);
        }
        const auto now = timing.now();
        if (now >= std::chrono::system_clock::time_point{} && whole_seconds(now) > deadline)
            return std::unexpected(sign_in_error(expired_code_message));

        auto answer = post_form(token_url(), {{"client_id", build_settings::msa_client_id()},
                                              {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                              {"device_code", code.device_code}});
        if (!answer) return std::unexpected(answer.error());
        if (auto tokens = parse_token_response(answer->body)) return xbox_sign_in(tokens->first, tokens->second);

        const auto* error = member_text(answer->body, "error");
        const std::string_view kind = error ? std::string_view(*error) : std::string_view();
        if (kind == "authorization_pending") continue;
        if (kind == "slow_down") {
            interval = add_capped(interval, 5);
            continue;
        }
        if (kind == "expired_token") return std::unexpected(sign_in_error(expired_code_message));
        if (kind == "authorization_declined") return std::unexpected(sign_in_error("The sign-in was declined."));
        const auto* description = member_text(answer->body, "error_description");
        return std::unexpected(
            sign_in_error(fmt::format("Sign-in failed.\n{}", description ? first_line(*description) : "")));
    }
}

SignInResult refresh_sign_in(const SavedAccount& account) {
    auto answer = post_form(token_url(), {{"client_id", build_settings::msa_client_id()},
                                          {"grant_type", "refresh_token"},
                                          {"refresh_token", account.refresh},
                                          {"scope", std::string(scope)}});
    if (!answer) return std::unexpected(answer.error());
    auto tokens = parse_token_response(answer->body);
    if (!tokens) return std::unexpected(sign_in_error("Your sign-in has expired.\nPlease log in again."));
    return xbox_sign_in(tokens->first, tokens->second);
}

SignInResult xbox_sign_in(const std::string& access_token, const std::string& refresh_token) {
    // Xbox Live user token and the user hash that every later step carries.
    Json user_request = Json::object();
    user_request["Properties"] = {{"AuthMethod", "RPS"},
                                  {"SiteName", build_settings::xbl_site_name()},
                                  {"RpsTicket", fmt::format("d={}", access_token)}};
    user_request["RelyingParty"] = build_settings::xbl_relying_party();
    user_request["TokenType"] = "JWT";
    auto user = post_json(build_settings::xbl_auth_url(), user_request);
    if (!user) return std::unexpected(user.error());
    const auto* user_token = member_text(user->body, "Token");
    const std::string* user_hash = nullptr;
    if (const Json* claims = member(user->body, "DisplayClaims")) {
        if (const Json* xui = member(*claims, "xui"); xui && xui->is_array() && !xui->empty())
            user_hash = member_text(xui->front(), "uhs");
    }
    if (!user_token || !user_hash)
        return std::unexpected(sign_in_error(fmt::format("Xbox Live sign-in failed (HTTP {}).", user->status)));

    Json xsts_request = Json::object();
    xsts_request["Properties"] = {{"SandboxId", "RETAIL"}, {"UserTokens", Json::array({*user_token})}};
    xsts_request["RelyingParty"] = build_settings::game_relying_party();
    xsts_request["TokenType"] = "JWT";
    auto xsts = post_json(build_settings::xsts_url(), xsts_request);
    if (!xsts) return std::unexpected(xsts.error());
    const auto* xsts_token = member_text(xsts->body, "Token");
    if (!xsts_token) return std::unexpected(xsts_refusal(*xsts));

    Json login_request = Json::object();
    login_request["identityToken"] = fmt::format("XBL3.0 x={};{}", *user_hash, *xsts_token);
    auto login = post_json(build_settings::game_login_url(), login_request);
    if (!login) return std::unexpected(login.error());
    const auto* game_token = member_text(login->body, "access_token");
    if (!game_token) {
        if (login->status == 403)
            return std::unexpected(sign_in_error("Minecraft refused this app (invalid app registration)."));
        return std::unexpected(sign_in_error(fmt::format("Minecraft sign-in failed (HTTP {}).", login->status)));
    }
    const std::uint64_t expires = add_capped(whole_seconds(std::chrono::system_clock::now()),
                                             member_u64(login->body, "expires_in").value_or(86400));

    auto request = sign_in_request(build_settings::game_profile_url());
    // A blank value keeps the HTTP client from adding its own "Accept" header.
    request.headers = {{"Authorization", fmt::format("Bearer {}", *game_token)}, {"Accept", ""}};
    auto profile = read_json_response(platform::http::fetch(request, answer_limit));
    if (!profile) return std::unexpected(profile.error());
    const auto* id = member_text(profile->body, "id");
    const auto* name = member_text(profile->body, "name");
    if (!id || !name) {
        if (profile->status == 404)
            return std::unexpected(sign_in_error("This account doesn't own Minecraft: Java Edition."));
        return std::unexpected(
            sign_in_error(fmt::format("Couldn't read the Minecraft profile (HTTP {}).", profile->status)));
    }
    return SavedAccount{*name, *id, *game_token, refresh_token, expires};
}

}  // namespace tolvan::services
