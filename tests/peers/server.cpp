#include "peers/server.hpp"

#include <stdexcept>

#include "test_settings.hpp"

namespace tolvan::peers {

Server::Server(Scheme scheme) : scheme_(scheme) {
    if (scheme == Scheme::https) {
        server_ = std::make_unique<httplib::SSLServer>(std::string(test_settings::server_cert_file).c_str(),
                                                       std::string(test_settings::server_key_file).c_str());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid()) throw std::runtime_error("test peer: bad certificate");
    server_->set_keep_alive_max_count(1);
    server_->set_logger([this](const httplib::Request& req, const httplib::Response&) {
        std::lock_guard lock(mutex_);
        std::string query;
        for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
        requests_.push_back({req.method, req.path, query, req.headers, req.body});
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test peer: cannot bind");
}

Server::~Server() { stop(); }

void Server::start() {
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 2000 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Server::stop() {
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string Server::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string Server::base_url() const {
    return std::string(scheme_ == Scheme::https ? "https://" : "http://") + host();
}

std::vector<RecordedRequest> Server::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t Server::request_count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : requests_) n += r.path == path;
    return n;
}

void Server::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace tolvan::peers
