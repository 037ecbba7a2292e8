#pragma once
// HTTP/1.1 over libcurl: a new client for every request, an overall time-out, proxies from the
// environment, compressed bodies decoded, server certificates always verified.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tolvan::platform::http {

// What requests made one after another may keep for the next: open connections, TLS sessions and
// name look-ups. A request to a host that an earlier one reached goes over the connection that one
// left open instead of a new one with a full handshake. Each request is still a client of its own,
// with its own time-out, limits and checks.
//
// For one request at a time: libcurl's shared connection cache is not safe for transfers on
// several threads at once, so a request that finds it in use makes a connection of its own, as
// one without it does. A fan-out gives each of its threads one of these.
class Connections {
public:
    Connections();
    ~Connections();  // closes what is still open
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    struct Shared;

private:
    friend class Lease;
    std::unique_ptr<Shared> shared_;
};

struct Request {
    std::string url;
    std::string method = "GET";                                // "GET" or "POST"
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::string body;                                          // sent with POST
    std::chrono::milliseconds timeout{20'000};                 // the whole request, body included
    std::string extra_ca_file;  // PEM certificates trusted beside the system roots; empty for none
    bool error_status_fails = true;  // an answer of 400 or more is a failure ("http status: 404")
    // Where the connection may come from and go back to; none: a new one, closed after the answer.
    // All requests through one must trust the same roots (`extra_ca_file`); one that differs from
    // the first gets a connection of its own.
    Connections* connections = nullptr;
};

struct Failure {
    enum class Stage {
        no_answer,     // nothing usable came back: no connection, TLS, time-out before the answer
        error_status,  // the answer's status was 400 or more (only with `error_status_fails`)
        body,          // the answer came, reading its body failed (broken off, time-out, too long)
        refused,       // one of the caller's callbacks refused to go on
    };
    Stage stage;
    long status = 0;      // the answer's status once it is known
    std::string message;  // one line: the client's text, "http status: N", or the callback's
};

struct Response {
    long status = 0;
    std::string body;
};

// The body read whole; more than `body_limit` decoded bytes is a body failure.
std::expected<Response, Failure> fetch(const Request& request, std::size_t body_limit);

using AnswerFn = std::function<std::expected<void, std::string>(long status)>;
using ChunkFn = std::function<std::expected<void, std::string>(std::span<const std::uint8_t> chunk)>;

// The body streamed in chunks of at most 64 KiB. `on_answer` runs once, when the answer's head is
// in and before the first chunk. Returns the status.
std::expected<long, Failure> stream(const Request& request, const AnswerFn& on_answer, const ChunkFn& on_chunk);

// application/x-www-form-urlencoded, fields in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

inline constexpr std::size_t chunk_size = 65536;

}  // namespace tolvan::platform::http
