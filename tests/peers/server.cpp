#include "peers/server.hpp"

#include <atomic>
#include <stdexcept>

#include "test_settings.hpp"

namespace tolvan::peers {

struct Server::ConnectionState {
    std::atomic<std::size_t> accepted{0};
    std::atomic<std::chrono::milliseconds::rep> connect_delay{0};
    std::atomic<std::chrono::milliseconds::rep> answer_delay{0};
};

namespace {

// Kept-open connections each hold a thread for as long as they stay open, so there are more than
// the eight a build keeps, and room for a second client beside it.
constexpr std::size_t connection_threads = 24;

// httplib hands every accepted connection to its task queue as one task, so this is where
// connections are counted and a distant peer's set-up time is spent.
class ConnectionQueue : public httplib::TaskQueue {
public:
    explicit ConnectionQueue(std::shared_ptr<Server::ConnectionState> state)
        : state_(std::move(state)), pool_(connection_threads) {}
    void enqueue(std::function<void()> serve) override {
        state_->accepted.fetch_add(1);
        const std::chrono::milliseconds delay(state_->connect_delay.load());
        pool_.enqueue([serve = std::move(serve), delay] {
            if (delay.count() > 0) std::this_thread::sleep_for(delay);
            serve();
        });
    }
    void shutdown() override { pool_.shutdown(); }

private:
    std::shared_ptr<Server::ConnectionState> state_;
    httplib::ThreadPool pool_;
};

}  // namespace

Server::Server(Scheme scheme, Connections connections)
    : scheme_(scheme), connections_(std::make_shared<ConnectionState>()) {
    if (scheme == Scheme::https) {
        server_ = std::make_unique<httplib::SSLServer>(std::string(test_settings::server_cert_file).c_str(),
                                                       std::string(test_settings::server_key_file).c_str());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid()) throw std::runtime_error("test peer: bad certificate");
    if (connections == Connections::close_after_each_answer) {
        server_->set_keep_alive_max_count(1);
    } else {
        server_->set_keep_alive_max_count(1000);
        server_->set_keep_alive_timeout(5);
    }
    // Before the bind, so that every accepted connection has it too: without it an answer's last
    // piece waits for the client's delayed acknowledgement, 40 ms on a kept connection.
    server_->set_tcp_nodelay(true);
    server_->new_task_queue = [state = connections_] { return new ConnectionQueue(state); };
    server_->set_pre_routing_handler([state = connections_](const httplib::Request&, httplib::Response&) {
        const std::chrono::milliseconds delay(state->answer_delay.load());
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Recorded before the answer goes out (a logger would run after it), so that a client that
    // has its answer always finds its request counted.
    server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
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

std::size_t Server::connection_count() const { return connections_->accepted.load(); }

void Server::set_distance(std::chrono::milliseconds connect, std::chrono::milliseconds answer) {
    connections_->connect_delay = connect.count();
    connections_->answer_delay = answer.count();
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
