#pragma once
// A fake peer on 127.0.0.1 and an ephemeral port, plain HTTP or HTTPS with the test CA's
// certificate. Routes are added before `start`; every request is recorded for the test to read.

#include <httplib.h>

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
    explicit Server(Scheme scheme = Scheme::http);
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

private:
    Scheme scheme_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace tolvan::peers
