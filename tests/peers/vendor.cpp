#include "peers/vendor.hpp"

#include <stdexcept>
#include <thread>
#include <zip.h>

#include "platform/crypto.hpp"
#include "platform/png.hpp"
#include "platform/text.hpp"
#include "test_settings.hpp"

namespace tolvan::peers {

using platform::Json;

// Writes the archive into a growable in-memory libzip source, then reads the finished bytes back
// out of that same source; any failing step throws std::runtime_error.
std::string make_zip(const std::vector<ZipItem>& items) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!memory) throw std::runtime_error("make_zip: no buffer");
    zip_source_keep(memory);  // the archive's close writes into it; we read it afterwards
    zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("make_zip: cannot open");
    for (const auto& item : items) {
        // With a free flag of 0 libzip reads item.bytes in place rather than copying, so the items
        // must outlive zip_close below; the const reference held for the whole call keeps them
        // alive.
        zip_source_t* data = zip_source_buffer(archive, item.bytes.data(), item.bytes.size(), 0);
        const zip_int64_t index = zip_file_add(archive, item.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("make_zip: cannot add " + item.name);
        // A negative index has already thrown, so the cast is in range; ZIP_CM_STORE keeps an
        // entry's bytes exactly as given.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 item.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    // Closing is what writes the archive into memory; the buffer survives it only because of
    // zip_source_keep above.
    if (zip_close(archive) != 0) throw std::runtime_error("make_zip: cannot close");

    std::string out;
    zip_stat_t stat;
    // The source is reopened for reading after close, and its stat size is the length of the whole
    // archive.
    if (zip_source_open(memory) != 0 || zip_source_stat(memory, &stat) != 0)
        throw std::runtime_error("make_zip: cannot read back");
    out.resize(stat.size);
    if (zip_source_read(memory, out.data(), out.size()) != static_cast<zip_int64_t>(out.size()))
        throw std::runtime_error("make_zip: short read");
    zip_source_close(memory);
    // Drops the reference taken by zip_source_keep, once the bytes are already copied into out.
    zip_source_free(memory);
    return out;
}

std::string font_sheet_png() {
    platform::RgbaImage sheet(128, 128);
    for (std::uint32_t y = 0; y < 128; ++y)
        for (std::uint32_t x = 0; x < 128; ++x) {
            std::uint8_t* p = sheet.at(x, y);
            // Each 8 x 8 cell has ink only in its first 5 columns and 7 rows, and there in a
            // checkerboard: (1,0) is opaque, while (0,0) and (5,0) are transparent, as is all of a
            // cell's row 7.
            const bool ink = ((x % 8) < 5) && ((y % 8) < 7) && ((x ^ y) & 1);
            // The colour is white everywhere; only alpha carries the pattern.
            p[0] = p[1] = p[2] = 255;
            p[3] = ink ? 255 : 0;
        }
    // value() throws if encoding fails, so a broken sheet can never be packed silently.
    return platform::encode_png(sheet).value();
}

std::string default_jar() {
    return make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                     {"net/minecraft/client/main/Main.class", std::string(4000, '\xca')},
                     {"assets/minecraft/textures/font/ascii.png", font_sheet_png()},
                     {"assets/minecraft/lang/en_US.lang", "gui.done=Done\n"}});
}

std::string sha1_hex(const std::string& bytes) { return platform::to_hex(platform::sha1(bytes)); }

// jar_ is filled before the server starts, so the very first request already finds a jar.
VendorPeer::VendorPeer(Server::Connections connections)
    : jar_(default_jar()), server_(Server::Scheme::https, connections) {
    server_.routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    server_.start();
    // Set only after start, since host() and base_url() include the port the running server is
    // using.
    test_settings::set("metadata_host", server_.host());
    test_settings::set("asset_base", server_.base_url() + "/objects");
}

void VendorPeer::set_jar(std::string bytes) {
    std::lock_guard lock(mutex_);
    jar_ = std::move(bytes);
}

std::string VendorPeer::add_object(const std::string& name, std::string bytes) {
    // Hashed before the lock is taken; the size goes into the index before bytes is moved on the
    // next line, so that order must stay.
    const std::string hash = sha1_hex(bytes);
    std::lock_guard lock(mutex_);
    objects_[name] = Json{{"hash", hash}, {"size", bytes.size()}};
    // Keyed by hash, so two names with equal bytes share one served object; re-adding a name
    // replaces its index entry but leaves the earlier hash's bytes served.
    object_bytes_[hash] = std::make_shared<const std::string>(std::move(bytes));
    return hash;
}

void VendorPeer::add_index_member(const std::string& name, Json value) {
    std::lock_guard lock(mutex_);
    objects_[name] = std::move(value);
}

void VendorPeer::edit_manifest(std::function<void(Json&)> edit) {
    std::lock_guard lock(mutex_);
    edit_manifest_ = std::move(edit);
}

void VendorPeer::edit_version(std::function<void(Json&)> edit) {
    std::lock_guard lock(mutex_);
    edit_version_ = std::move(edit);
}

void VendorPeer::edit_index(std::function<void(Json&)> edit) {
    std::lock_guard lock(mutex_);
    edit_index_ = std::move(edit);
}

void VendorPeer::serve_raw(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    raw_[path] = std::make_shared<const std::string>(std::move(body));
}

void VendorPeer::add_fault(const std::string& path, VendorFault fault) {
    std::lock_guard lock(mutex_);
    faults_[path] = fault;
}

void VendorPeer::clear_faults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void VendorPeer::on_request(const std::string& path, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hooks_[path] = std::move(hook);
}

// The first two hex digits name a directory: hash "ab12..." gives "/objects/ab/ab12...".
std::string VendorPeer::object_path(const std::string& hash) {
    return "/objects/" + hash.substr(0, 2) + "/" + hash;
}

std::string VendorPeer::body_of(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto body = body_locked(path);
    // A path that serves nothing and a path that serves an empty body both give an empty string
    // here.
    return body ? *body : std::string();
}

std::uint64_t VendorPeer::sent(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = sent_.find(path);
    return it == sent_.end() ? 0 : it->second;
}

std::size_t VendorPeer::hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

std::size_t VendorPeer::requests() const {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& [path, count] : hits_) total += count;
    return total;
}

void VendorPeer::clear_hits() {
    std::lock_guard lock(mutex_);
    hits_.clear();
}

// The caller must hold mutex_; this function never locks it, which is what lets the version case
// call it again for the index and the jar.
std::shared_ptr<const std::string> VendorPeer::body_locked(const std::string& path) {
    // A raw body wins over everything, including the generated documents and the objects.
    if (auto raw = raw_.find(path); raw != raw_.end()) return raw->second;
    auto document = [](Json value, const std::function<void(Json&)>& edit) {
        if (edit) edit(value);
        return std::make_shared<const std::string>(platform::dump_json(value));
    };
    if (path == index_path) return document(Json{{"objects", objects_}}, edit_index_);
    if (path == jar_path) return std::make_shared<const std::string>(jar_);
    if (path == version_path) {
        // Going through body_locked means raw bodies and the index edit are what the digests and
        // sizes below describe, so they match what those paths actually serve.
        const std::string index = *body_locked(index_path);
        const std::string jar = *body_locked(jar_path);
        Json version = {
            {"assetIndex", {{"id", "1.8"}, {"sha1", sha1_hex(index)}, {"size", index.size()},
                            {"totalSize", 0}, {"url", url(index_path)}}},
            {"assets", "1.8"},
            {"downloads", {{"client", {{"sha1", sha1_hex(jar)}, {"size", jar.size()}, {"url", url(jar_path)}}}}},
            {"id", "1.8.9"},
            {"mainClass", "net.minecraft.client.main.Main"},
        };
        return document(std::move(version), edit_version_);
    }
    if (path == manifest_path) {
        // The 1.8.8 entry points at a path with no body of its own, so it answers 404 unless
        // serve_raw gives it one.
        Json manifest = {
            {"latest", {{"release", "1.21"}, {"snapshot", "1.21"}}},
            {"versions", Json::array({{{"id", "1.8.8"}, {"type", "release"}, {"url", url("/v1/packages/1.8.8.json")}},
                                      {{"id", "1.8.9"}, {"type", "release"}, {"url", url(version_path)}}})},
        };
        return document(std::move(manifest), edit_manifest_);
    }
    if (path.starts_with("/objects/")) {
        // The hash is the last path segment, and it is served only when the whole path equals
        // object_path(hash), so a known hash under the wrong directory still gets 404.
        const std::string hash = path.substr(path.rfind('/') + 1);
        if (auto object = object_bytes_.find(hash); object != object_bytes_.end() && path == object_path(hash))
            return object->second;
    }
    // Null is turned into a 404 by answer.
    return nullptr;
}

void VendorPeer::answer(const httplib::Request& request, httplib::Response& response) {
    std::shared_ptr<const std::string> body;
    std::optional<VendorFault> fault;
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        ++hits_[request.path];
        // A times of 0 means the fault is spent; a positive count is used up one request at a
        // time, and -1 is never decremented, so it applies to every request.
        if (auto it = faults_.find(request.path); it != faults_.end() && it->second.times != 0) {
            fault = it->second;
            if (it->second.times > 0) --it->second.times;
        }
        // The hook and the body are copied out under the lock, and the hook runs only after it is
        // released, so it may call this peer's locking methods; the body is already chosen,
        // though, so anything the hook changes shows from the next request on.
        if (auto it = hooks_.find(request.path); it != hooks_.end()) hook = it->second;
        body = body_locked(request.path);
    }
    if (hook) hook();
    // A status fault returns before the body is checked, so it applies even to paths that serve
    // nothing.
    if (fault && fault->kind == VendorFault::Kind::status) {
        response.status = fault->status;
        return;
    }
    // The delay comes before the 404 check, so unknown paths are delayed as well.
    if (fault && fault->kind == VendorFault::Kind::delay) std::this_thread::sleep_for(fault->delay);
    if (!body) {
        response.status = 404;
        return;
    }
    if (fault && fault->kind == VendorFault::Kind::wrong_bytes) {
        std::string changed = *body;
        // Flips the lowest bit of the middle byte, e.g. byte 5 of a 10-byte body; an empty body
        // becomes one byte so that it still differs.
        if (changed.empty()) changed = "?";
        else changed[changed.size() / 2] ^= 0x01;
        body = std::make_shared<const std::string>(std::move(changed));
    }
    const bool cut = fault && fault->kind == VendorFault::Kind::cut_off;
    const std::size_t padding = fault && fault->kind == VendorFault::Kind::padded ? fault->extra : 0;
    // Streamed from the shared bytes in 64 KiB pieces, so large objects are never copied.
    response.set_content_provider(
        body->size() + padding, "application/octet-stream",
        [this, body, cut, padding, path = request.path](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            static const std::string zeros(65536, '\0');
            // The announced length is always the body plus padding; a cut-off ends at half the
            // body, e.g. 100 bytes announced, 50 sent, and the call at offset 50 returns false.
            const std::size_t end = cut ? body->size() / 2 : body->size() + padding;
            if (offset >= end) return false;  // ends the connection before the announced length
            // Pieces are capped at 64 KiB, so the zeros buffer is always long enough for padding.
            const std::size_t piece = std::min({length, end - offset, std::size_t{65536}});
            const char* from = offset < body->size() ? body->data() + offset : zeros.data();
            // A piece crossing the body's end takes only the body's remainder, and the next call
            // sends zeros: with 100 bytes and extra 20, 100 body bytes go out, then 20 zeros.
            const std::size_t take = offset < body->size() ? std::min(piece, body->size() - offset) : piece;
            if (!sink.write(from, take)) return false;
            std::lock_guard lock(mutex_);
            // Counted only after the sink has accepted the bytes, under the same mutex as the
            // setters, since this runs on a server thread.
            sent_[path] += take;
            return true;
        });
}

}  // namespace tolvan::peers
