#pragma once
// The Microsoft sign-in: the device-code flow or a refresh token, then Xbox Live, XSTS and the
// game services, ending in a `SavedAccount`. Every call blocks; nothing is stored or logged here.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http.hpp"
#include "platform/json.hpp"
#include "services/accounts.hpp"

namespace tolvan::services {

struct DeviceCode {
    std::string user_code;         // typed by the user on the page
    std::string device_code;       // sent back by the poll
    std::string verification_uri;  // the page to open
    std::uint64_t interval = 5;    // seconds between polls, at least 1
    std::uint64_t expires_in = 900;
};

// No message means the user cancelled; a message is shown to the user as it stands.
struct SignInError {
    std::optional<std::string> message;
};

using SignInResult = std::expected<SavedAccount, SignInError>;

// Set to non-zero by the Microsoft Login window, read by the poll; each sign-in has a new one,
// shared by both sides.
using CancelFlag = std::atomic<std::uint8_t>;
std::shared_ptr<CancelFlag> new_cancel_flag();

// What the poll waits with; tests give a clock that the sleep moves on.
struct PollTiming {
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::system_clock::time_point()> now;
};
PollTiming real_poll_timing();

// Unix seconds of the time, the remainder dropped; a time before 1970 counts as 0.
std::uint64_t whole_seconds(std::chrono::system_clock::time_point time);

// An answer of a sign-in peer: its status and its body as JSON (null when it isn't JSON).
struct HttpAnswer {
    std::uint16_t status = 0;
    platform::Json body;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

std::expected<DeviceCode, SignInError> start_device_sign_in();
// Waits `interval` seconds in 250 ms steps before every token request and ends as cancelled as
// soon as a step finds the flag set.
SignInResult poll_device_token(DeviceCode code, const CancelFlag& cancel,
                               const PollTiming& timing = real_poll_timing());
SignInResult refresh_sign_in(const SavedAccount& account);
SignInResult xbox_sign_in(const std::string& access_token, const std::string& refresh_token);

// The access and refresh tokens when both are strings.
std::optional<std::pair<std::string, std::string>> parse_token_response(const platform::Json& body);
std::expected<HttpAnswer, SignInError> post_form(const std::string& url, const FormFields& fields);
std::expected<HttpAnswer, SignInError> post_json(const std::string& url, const platform::Json& value);
std::expected<HttpAnswer, SignInError> read_json_response(
    const std::expected<platform::http::Response, platform::http::Failure>& outcome);
SignInError sign_in_error(std::string_view message);

}  // namespace tolvan::services
