#pragma once
// A fake release server on 127.0.0.1 (plain HTTP): signed documents (signatures made with the test
// key at "{name}.sig"), release files, and per path one of the faults a real server or network can
// show. Everything can be changed while it runs.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peers/server.hpp"
#include "support/temp_dir.hpp"

namespace tolvan::peers {

// How one path is answered.
enum class Fault {
    none,
    missing,       // 404
    server_error,  // 500
    redirected,    // 302 to the same path, as a server that moved its files would answer
    oversized,     // the body padded with spaces past every limit of the client (10 MiB + 1)
    cut_off,       // announces the whole length, then closes the connection half-way
    slow,          // the body in 16 KiB pieces, each after a pause (`set_slow_pause`)
    altered,       // one byte changed: the same length, another digest
    short_by_one,  // the last byte left out, with a length that matches what is sent
};

// What a signed document's ".sig" holds.
enum class Signature {
    good,
    missing,    // no .sig at all (404)
    wrong,      // a real signature, made with another key
    malformed,  // a good signature with its last digit cut off (127 digits)
};

// A component of manifest.json as the server publishes it.
struct ManifestComponent {
    std::string version;
    std::string file;
    std::string sha256;
    std::optional<std::uint64_t> size;
    std::string notes;
};

struct NewsPost {
    std::string date, title, body;
};

std::string manifest_json(const std::optional<ManifestComponent>& launcher,
                          const std::optional<ManifestComponent>& game, std::uint64_t published = 1700000000);
std::string servers_json(const std::vector<std::string>& servers);
std::string news_json(const std::vector<NewsPost>& posts);

class ReleaseServer {
public:
    ReleaseServer();  // listening when constructed
    ~ReleaseServer();

    std::string base_url() const { return server_.base_url(); }
    Server& server() { return server_; }

    // `name` (a path below the base address, no leading "/") and its signature at name + ".sig".
    void publish_signed(const std::string& name, std::string bytes, Signature signature = Signature::good);
    // A file without signature: a release file, or a document a test signs itself.
    void publish(const std::string& path, std::string bytes);
    // A release file at `path` and the manifest component that describes it (digest, size).
    ManifestComponent publish_release(const std::string& version, const std::string& path, std::string bytes);
    // A release file of `size` pseudo-random bytes made while it is sent, so that neither this peer
    // nor the test holds it in memory.
    ManifestComponent publish_generated(const std::string& version, const std::string& path, std::uint64_t size);
    void publish_manifest(const std::optional<ManifestComponent>& launcher,
                          const std::optional<ManifestComponent>& game, std::uint64_t published = 1700000000);
    void remove(const std::string& path);

    void fail(const std::string& path, Fault fault);
    void set_slow_pause(std::chrono::milliseconds pause);
    // Runs `hook` on the server's thread when a request for `path` arrives, before it is answered.
    void on_request(const std::string& path, std::function<void()> hook);

    // Requests for `path` so far, counted before they are answered (so a test that has its answer
    // sees its request counted).
    std::size_t request_count(const std::string& path) const;

private:
    struct Content;
    void answer(const std::string& path, httplib::Response& response);

    Server server_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const Content>> contents_;
    std::map<std::string, Fault> faults_;
    std::map<std::string, std::function<void()>> hooks_;
    std::map<std::string, std::size_t> counts_;
    std::chrono::milliseconds slow_pause_{20};
};

// The client's side of a test: a data folder of its own (TOLVAN_HOME), TOLVAN_RELEASE_URL unset and
// the built-in release server pointed at `primary`, for the life of the object.
class ReleaseClient {
public:
    explicit ReleaseClient(const ReleaseServer& primary);
    ~ReleaseClient();
    ReleaseClient(const ReleaseClient&) = delete;
    ReleaseClient& operator=(const ReleaseClient&) = delete;

    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return home_ / name; }
    // A signed server list in the data folder, as an earlier update check would have left it.
    void cache_server_list(const std::vector<std::string>& servers) const;

private:
    test::TempDir home_;
    test::ScopedEnv home_env_;
    test::ScopedEnv url_env_;
};

}  // namespace tolvan::peers
