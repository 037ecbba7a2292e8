#pragma once
// A fake peer on 127.0.0.1 and an ephemeral port, plain HTTP or HTTPS with the test CA's
// certificate. Routes are added before `start`; every request is recorded for the test to read,
// and every connection counted.

#include <httplib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvan::peers {

struct RecordedRequest {
    std::string method;
    std::string path;  // without the query
    std::string query;
    httplib::Headers headers;
    std::string body;
};

// A loopback port where nothing listens (bound, read and closed again).
int unused_port();

class Server {
public:
    enum class Scheme { http, https };
    // After how many answers the server closes a connection: after each one, or, as real servers
    // do (HTTP/1.1 keep-alive), only after a thousand or five idle seconds.
    enum class Connections { close_after_each_answer, keep_open };
    explicit Server(Scheme scheme = Scheme::http, Connections connections = Connections::close_after_each_answer);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    httplib::Server& routes() { return *server_; }
    void start();
    void stop();

    int port() const { return port_; }
    std::string host() const;      // "127.0.0.1:PORT"
    std::string base_url() const;  // "http://127.0.0.1:PORT" or "https://..."

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count(const std::string& path) const;
    void clear_requests();
    // Connections accepted so far.
    std::size_t connection_count() const;

    // A peer far away: every new connection waits `connect` before its handshake (the round trips
    // of TCP's and TLS's set-up), every answer `answer` (the request's round trip).
    void set_distance(std::chrono::milliseconds connect, std::chrono::milliseconds answer);

    struct ConnectionState;  // shared with the threads that serve the connections

private:
    Scheme scheme_;
    std::shared_ptr<ConnectionState> connections_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace tolvan::peers
