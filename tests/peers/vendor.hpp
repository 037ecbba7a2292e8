#pragma once
// The game vendor's servers on 127.0.0.1 over HTTPS (test CA): the version manifest, the version
// file, the client jar, the asset index and the asset objects, with faults on demand. Also the
// ZIP writer that the tests make their jars with.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peers/server.hpp"
#include "platform/json.hpp"

namespace tolvan::peers {

struct ZipItem {
    std::string name;
    std::string bytes;
    bool deflate = true;  // stored as it is otherwise
};

// The bytes of a ZIP archive holding the items in this order.
std::string make_zip(const std::vector<ZipItem>& items);

// A 128 x 128 PNG, as the jar's font sheet is.
std::string font_sheet_png();
// A jar with the font sheet entry among a few others.
std::string default_jar();

std::string sha1_hex(const std::string& bytes);

struct VendorFault {
    enum class Kind {
        status,       // answers `status` with no body
        cut_off,      // announces the whole length, sends half of it and closes the connection
        wrong_bytes,  // the whole length, but one byte differs, so the digest does not match
        delay,        // waits `delay`, then answers normally
        padded,       // the body followed by `extra` zero bytes, all announced
    };
    Kind kind = Kind::status;
    int status = 404;
    std::chrono::milliseconds delay{0};
    int times = -1;  // how many requests it hits before the path answers normally again; -1: all
    std::uint64_t extra = 0;
};

class VendorPeer {
public:
    static constexpr const char* manifest_path = "/mc/game/version_manifest_v2.json";
    static constexpr const char* version_path = "/v1/packages/1.8.9.json";
    static constexpr const char* jar_path = "/v1/objects/client.jar";
    static constexpr const char* index_path = "/v1/packages/1.8.json";

    // Serving at once; the metadata host and the asset base of the test build point here. Like the
    // vendor's real servers it keeps connections open unless told otherwise.
    explicit VendorPeer(Server::Connections connections = Server::Connections::keep_open);
    VendorPeer(const VendorPeer&) = delete;
    VendorPeer& operator=(const VendorPeer&) = delete;

    // What is served. The documents are made from it on every request (so the version file
    // always carries the digests of the jar and the index as served), then a test's edits apply.
    void set_jar(std::string bytes);
    // Adds a member of the index's "objects" and serves the object; returns its hash.
    std::string add_object(const std::string& name, std::string bytes);
    // Adds a member of "objects" as it is given, serving nothing for it.
    void add_index_member(const std::string& name, platform::Json value);
    void edit_manifest(std::function<void(platform::Json&)> edit);
    void edit_version(std::function<void(platform::Json&)> edit);
    void edit_index(std::function<void(platform::Json&)> edit);
    // Replaces whatever the path serves with these bytes.
    void serve_raw(const std::string& path, std::string body);
    void add_fault(const std::string& path, VendorFault fault);
    void clear_faults();
    // Runs `hook` on the server's thread when a request for `path` arrives, before it is answered.
    void on_request(const std::string& path, std::function<void()> hook);

    std::string url(const std::string& path) const { return server_.base_url() + path; }
    static std::string object_path(const std::string& hash);
    std::string object_url(const std::string& hash) const { return url(object_path(hash)); }
    std::string body_of(const std::string& path);  // what the path serves now, faults aside

    // Requests that reached the path, counted before the answer goes out.
    std::size_t hits(const std::string& path) const;
    // Body bytes the path's answers handed to the connection, for all requests together.
    std::uint64_t sent(const std::string& path) const;
    void clear_hits();
    // Requests since the last `clear_hits`, whatever their path; connections since the start.
    std::size_t requests() const;
    std::size_t connections() const { return server_.connection_count(); }
    void set_distance(std::chrono::milliseconds connect, std::chrono::milliseconds answer) {
        server_.set_distance(connect, answer);
    }
    int port() const { return server_.port(); }

private:
    std::shared_ptr<const std::string> body_locked(const std::string& path);
    void answer(const httplib::Request& request, httplib::Response& response);

    mutable std::mutex mutex_;
    std::string jar_;
    platform::Json objects_ = platform::Json::object();
    std::map<std::string, std::shared_ptr<const std::string>> object_bytes_;  // by hash
    std::function<void(platform::Json&)> edit_manifest_, edit_version_, edit_index_;
    std::map<std::string, std::shared_ptr<const std::string>> raw_;
    std::map<std::string, VendorFault> faults_;
    std::map<std::string, std::function<void()>> hooks_;
    std::map<std::string, std::size_t> hits_;
    std::map<std::string, std::uint64_t> sent_;
    Server server_;
};

}  // namespace tolvan::peers
