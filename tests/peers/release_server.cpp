#include "peers/release_server.hpp"

#include <algorithm>
#include <thread>

#include "peers/signing.hpp"
#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"
#include "test_settings.hpp"

namespace tolvan::peers {
namespace {

using platform::Json;

// Signatures of the "wrong" kind: a valid ed25519 key pair, but not the release key.
constexpr std::string_view foreign_seed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

constexpr std::uint64_t oversized_length = 10 * 1024 * 1024 + 1;
constexpr std::size_t slow_piece = 16 * 1024;
constexpr std::size_t piece_limit = 1 << 20;

// The bytes of generated files: one megabyte of noise from a fixed seed, repeated.
const std::string& noise() {
    static const std::string block = [] {
        std::string bytes(piece_limit, '\0');
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (char& c : bytes) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            c = static_cast<char>(x >> 56);
        }
        return bytes;
    }();
    return block;
}

const std::string& spaces() {
    static const std::string block(piece_limit, ' ');
    return block;
}

Json component_json(const ManifestComponent& c) {
    Json record = {{"file", c.file}, {"sha256", c.sha256}};
    if (c.size) record["size"] = *c.size;
    Json entry = {{"version", c.version}};
    if (!c.notes.empty()) entry["notes"] = c.notes;
    entry["platforms"] = {{"windows-x86_64", record}};
    return entry;
}

}  // namespace

// A published body: bytes held here, or `generated` bytes of noise made while they are sent.
struct ReleaseServer::Content {
    std::string bytes;
    std::uint64_t generated = 0;
    bool is_generated = false;

    std::uint64_t size() const { return is_generated ? generated : bytes.size(); }
    // Bytes from `offset` on, at most `limit` of them, without copying.
    std::string_view at(std::uint64_t offset, std::size_t limit) const {
        if (offset >= size()) return std::string_view(spaces()).substr(0, limit);
        const std::string_view source = is_generated ? std::string_view(noise()).substr(offset % piece_limit)
                                                     : std::string_view(bytes).substr(offset);
        return source.substr(0, std::min<std::uint64_t>({limit, size() - offset}));
    }
};

std::string manifest_json(const std::optional<ManifestComponent>& launcher,
                          const std::optional<ManifestComponent>& game, std::uint64_t published) {
    Json manifest = {{"published", published}};
    if (launcher) manifest["launcher"] = component_json(*launcher);
    if (game) manifest["game"] = component_json(*game);
    return platform::dump_json(manifest, 2);
}

std::string servers_json(const std::vector<std::string>& servers) {
    return platform::dump_json(Json{{"servers", servers}}, 2);
}

std::string news_json(const std::vector<NewsPost>& posts) {
    Json list = Json::array();
    for (const auto& p : posts) list.push_back({{"date", p.date}, {"title", p.title}, {"body", p.body}});
    return platform::dump_json(Json{{"posts", list}}, 2);
}

ReleaseServer::ReleaseServer() {
    server_.routes().Get("/(.*)", [this](const httplib::Request& request, httplib::Response& response) {
        answer(request.matches[1], response);
    });
    server_.start();
}

ReleaseServer::~ReleaseServer() { server_.stop(); }

void ReleaseServer::publish(const std::string& path, std::string bytes) {
    auto content = std::make_shared<Content>();
    content->bytes = std::move(bytes);
    std::lock_guard lock(mutex_);
    contents_[path] = std::move(content);
}

void ReleaseServer::publish_signed(const std::string& name, std::string bytes, Signature signature) {
    switch (signature) {
        case Signature::good: publish(name + ".sig", sign_hex(bytes)); break;
        case Signature::wrong: publish(name + ".sig", sign_hex(bytes, foreign_seed)); break;
        case Signature::malformed: publish(name + ".sig", sign_hex(bytes).substr(0, 127)); break;
        case Signature::missing: remove(name + ".sig"); break;
    }
    publish(name, std::move(bytes));
}

ManifestComponent ReleaseServer::publish_release(const std::string& version, const std::string& path,
                                                 std::string bytes) {
    ManifestComponent component{version, path, platform::to_hex(platform::sha256(bytes)), bytes.size(), {}};
    publish(path, std::move(bytes));
    return component;
}

ManifestComponent ReleaseServer::publish_generated(const std::string& version, const std::string& path,
                                                   std::uint64_t size) {
    auto content = std::make_shared<Content>();
    content->generated = size;
    content->is_generated = true;
    platform::Digest digest(platform::Digest::Kind::sha256);
    for (std::uint64_t offset = 0; offset < size;) {
        const std::string_view piece = content->at(offset, piece_limit);
        digest.update(piece);
        offset += piece.size();
    }
    {
        std::lock_guard lock(mutex_);
        contents_[path] = content;
    }
    return {version, path, platform::to_hex(digest.finish()), size, {}};
}

void ReleaseServer::publish_manifest(const std::optional<ManifestComponent>& launcher,
                                     const std::optional<ManifestComponent>& game, std::uint64_t published) {
    publish_signed("manifest.json", manifest_json(launcher, game, published));
}

void ReleaseServer::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    contents_.erase(path);
}

void ReleaseServer::fail(const std::string& path, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_[path] = fault;
}

void ReleaseServer::set_slow_pause(std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex_);
    slow_pause_ = pause;
}

void ReleaseServer::on_request(const std::string& path, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hooks_[path] = std::move(hook);
}

std::size_t ReleaseServer::request_count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}

void ReleaseServer::answer(const std::string& path, httplib::Response& response) {
    std::shared_ptr<const Content> content;
    Fault fault = Fault::none;
    std::function<void()> hook;
    std::chrono::milliseconds pause;
    {
        std::lock_guard lock(mutex_);
        ++counts_[path];
        if (auto it = contents_.find(path); it != contents_.end()) content = it->second;
        if (auto it = faults_.find(path); it != faults_.end()) fault = it->second;
        if (auto it = hooks_.find(path); it != hooks_.end()) hook = it->second;
        pause = slow_pause_;
    }
    if (hook) hook();
    if (!content || fault == Fault::missing) {
        response.status = 404;
        return;
    }
    if (fault == Fault::server_error) {
        response.status = 500;
        return;
    }
    if (fault == Fault::redirected) {
        response.set_redirect("/" + path);
        return;
    }

    std::uint64_t length = content->size();
    if (fault == Fault::short_by_one && length > 0) --length;
    if (fault == Fault::oversized) length = std::max(length, oversized_length);
    const std::uint64_t altered_at = fault == Fault::altered ? content->size() / 2 : UINT64_MAX;
    const std::uint64_t stop_at = fault == Fault::cut_off ? length / 2 : UINT64_MAX;
    const std::size_t piece = fault == Fault::slow ? slow_piece : piece_limit;

    response.set_content_provider(
        length, "application/octet-stream",
        [=](std::size_t offset, std::size_t remaining, httplib::DataSink& sink) {
            if (offset >= stop_at) return false;  // the connection closes with the body unfinished
            if (fault == Fault::slow) std::this_thread::sleep_for(pause);
            std::size_t limit = std::min<std::uint64_t>({remaining, piece, stop_at - offset});
            if (offset < altered_at) limit = std::min<std::uint64_t>(limit, altered_at - offset);
            if (offset == altered_at) {
                const char flipped = static_cast<char>(content->at(offset, 1)[0] ^ 0x5A);
                return sink.write(&flipped, 1);
            }
            const std::string_view bytes = content->at(offset, limit);
            return sink.write(bytes.data(), bytes.size());
        });
}

ReleaseClient::ReleaseClient(const ReleaseServer& primary)
    : home_env_("TOLVAN_HOME", home_.path().string()), url_env_("TOLVAN_RELEASE_URL", nullptr) {
    test_settings::set("release_server", primary.base_url());
}

ReleaseClient::~ReleaseClient() { test_settings::reset(); }

void ReleaseClient::cache_server_list(const std::vector<std::string>& servers) const {
    const std::string document = servers_json(servers);
    test::write_all(home_ / "launcher/servers.json", document);
    test::write_all(home_ / "launcher/servers.json.sig", sign_hex(document));
}

}  // namespace tolvan::peers
