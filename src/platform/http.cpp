#include "platform/http.hpp"

#include <algorithm>
#include <array>
#include <curl/curl.h>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <vector>

#include "platform/failure.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/system_roots.hpp"

namespace tolvan::platform::http {
namespace {

void init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct Connections::Shared {
    CURLSH* share = nullptr;
    // libcurl takes these around its own use of each kind of shared data.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> data_locks;
    // Held by the one request using the share, from before its handle is made until after it is
    // cleaned up.
    std::mutex in_use;
    // The roots the first request trusted: a connection checked against them is no proof for a
    // request that trusts others, and libcurl does not know about the store it never loaded.
    std::optional<std::string> extra_ca_file;
};

namespace {

void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Connections::Shared*>(user)->data_locks[static_cast<std::size_t>(data)].lock();
}

void unlock_shared(CURL*, curl_lock_data data, void* user) {
    static_cast<Connections::Shared*>(user)->data_locks[static_cast<std::size_t>(data)].unlock();
}

}  // namespace

Connections::Connections() : shared_(std::make_unique<Shared>()) {
    init_once();
    CURLSH* share = curl_share_init();
    if (!share) return;  // then every request makes its own connection
    curl_share_setopt(share, CURLSHOPT_USERDATA, shared_.get());
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_shared);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_shared);
    for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
        curl_share_setopt(share, CURLSHOPT_SHARE, data);
    shared_->share = share;
}

Connections::~Connections() {
    if (shared_->share) curl_share_cleanup(shared_->share);
}

// The share for one request, held until the request's handle is gone; none when there is no
// share, another request holds it, or the request trusts other roots.
class Lease {
public:
    explicit Lease(const Request& request) {
        if (!request.connections) return;
        Connections::Shared* shared = request.connections->shared_.get();
        if (!shared->share) return;
        lock_ = std::unique_lock(shared->in_use, std::try_to_lock);
        if (!lock_) return;
        if (!shared->extra_ca_file) shared->extra_ca_file = request.extra_ca_file;
        if (*shared->extra_ca_file != request.extra_ca_file) {
            lock_.unlock();
            return;
        }
        share_ = shared->share;
    }
    CURLSH* share() const { return share_; }

private:
    std::unique_lock<std::mutex> lock_;
    CURLSH* share_ = nullptr;
};

namespace {

struct Transfer {
    const AnswerFn* on_answer = nullptr;
    const ChunkFn* on_chunk = nullptr;
    std::string* whole = nullptr;  // when the body is read whole
    std::size_t limit = 0;
    bool error_status_fails = true;
    bool answered = false;
    long status = 0;
    std::optional<Failure> failure;  // set by a callback that stopped the transfer
    CURL* curl = nullptr;
    // libcurl hands the body over in pieces of at most 16 KiB; they are gathered here so that the
    // caller gets chunks of a full 64 KiB, a quarter of the calls (and writes, and hash updates).
    std::vector<std::uint8_t> pending;
};

bool deliver_pending(Transfer& t) {
    if (t.pending.empty()) return true;
    auto ok = (*t.on_chunk)(t.pending);
    t.pending.clear();
    if (!ok) t.failure = Failure{Failure::Stage::refused, t.status, ok.error()};
    return ok.has_value();
}

// libcurl is C: an exception must not cross it. One thrown inside a callback (an allocation that
// failed, or the caller's own) stops the transfer as a refusal with its text.
template <class Fn>
std::size_t guarded_callback(Transfer& t, std::size_t refusal, Fn&& fn) noexcept {
    try {
        return fn();
    } catch (...) {
        try {
            t.failure = Failure{Failure::Stage::refused, t.status, current_exception_text()};
        } catch (...) {
            // Without a text the transfer still stops, with the client's own.
        }
        return refusal;
    }
}

std::size_t on_header_unguarded(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line != "\r\n" && line != "\n") return n;
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return n;  // an interim answer ("100 Continue"); the real one follows
    t.answered = true;
    t.status = status;
    if (t.error_status_fails && status >= 400) {
        t.failure = Failure{Failure::Stage::error_status, status, fmt::format("http status: {}", status)};
        return 0;
    }
    if (t.on_answer && *t.on_answer) {
        if (auto ok = (*t.on_answer)(status); !ok) {
            t.failure = Failure{Failure::Stage::refused, status, ok.error()};
            return 0;
        }
    }
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    return guarded_callback(*static_cast<Transfer*>(user), 0, [&] { return on_header_unguarded(data, size, count, user); });
}

std::size_t on_body_unguarded(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t.whole) {
        if (t.whole->size() + n > t.limit) {
            t.failure = Failure{Failure::Stage::body, t.status,
                                fmt::format("the answer is longer than {} bytes", t.limit)};
            return CURL_WRITEFUNC_ERROR;
        }
        t.whole->append(data, n);
        return n;
    }
    for (auto piece = std::span(reinterpret_cast<const std::uint8_t*>(data), n); !piece.empty();) {
        const std::size_t take = std::min(piece.size(), chunk_size - t.pending.size());
        t.pending.insert(t.pending.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
        piece = piece.subspan(take);
        if (t.pending.size() == chunk_size && !deliver_pending(t)) return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    return guarded_callback(*static_cast<Transfer*>(user), CURL_WRITEFUNC_ERROR,
                            [&] { return on_body_unguarded(data, size, count, user); });
}

// The certificates of a PEM file added to the store; false when it holds none or cannot be read.
bool add_pem_file(X509_STORE* store, const std::string& file) {
    auto pem = read_file(path_from_utf8(file));
    if (!pem) return false;
    BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        X509_free(cert);
    }
    BIO_free(bio);
    ERR_clear_error();  // the loop ends on a "no start line" error by design
    return added > 0;
}

// The roots every request trusts: the system's and the extra
// CA file. OpenSSL 3 takes tens of milliseconds to parse the system bundle, which a new client per
// request would pay every time, so the parsed store is made once and shared; a failed load is
// not kept, and the next request tries again.
X509_STORE* trust_store(const std::string& extra_ca_file) {
    static std::mutex mutex;
    static auto* stores = new std::map<std::string, X509_STORE*>();  // never freed: shared with live handles
    std::lock_guard lock(mutex);
    if (auto it = stores->find(extra_ca_file); it != stores->end()) return it->second;

    X509_STORE* store = X509_STORE_new();
    bool ok = store != nullptr && add_system_roots(store);
    if (ok && !extra_ca_file.empty()) ok = add_pem_file(store, extra_ca_file);
    ERR_clear_error();
    if (!ok) {
        X509_STORE_free(store);
        return nullptr;
    }
    // What libcurl sets on the store it would have made itself.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
    stores->emplace(extra_ca_file, store);
    return store;
}

CURLcode use_trust_store(CURL*, void* ssl_ctx, void* user) {
    X509_STORE* store = nullptr;
    try {
        store = trust_store(*static_cast<const std::string*>(user));
    } catch (...) {
        return CURLE_OUT_OF_MEMORY;  // nothing may be thrown through libcurl
    }
    if (!store) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
}

std::expected<long, Failure> perform(const Request& request, Transfer& t) {
    init_once();
    const Lease lease(request);  // outlives the handle, which gives its connection back on cleanup
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(Failure{Failure::Stage::no_answer, 0, "couldn't start an HTTP client"});
    CURL* c = curl.get();
    t.curl = c;
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(chunk_size));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // The roots come from the shared store, so libcurl is told to load none of its own.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, use_trust_store);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &request.extra_ca_file);
    if (lease.share()) curl_easy_setopt(c, CURLOPT_SHARE, lease.share());

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
    auto add_header = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
    for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
    if (request.method == "POST") {
        add_header("Expect:");  // send the body at once, never wait for "100 Continue"
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    } else if (request.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode rc = curl_easy_perform(c);
    if (t.failure) return std::unexpected(std::move(*t.failure));
    if (rc != CURLE_OK) {
        std::string message = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
        return std::unexpected(
            Failure{t.answered ? Failure::Stage::body : Failure::Stage::no_answer, t.status, std::move(message)});
    }
    if (!t.answered) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.status);
    return t.status;
}

}  // namespace

std::expected<Response, Failure> fetch(const Request& request, std::size_t body_limit) {
    Response response;
    Transfer t;
    t.whole = &response.body;
    t.limit = body_limit;
    t.error_status_fails = request.error_status_fails;
    auto status = perform(request, t);
    if (!status) return std::unexpected(std::move(status.error()));
    response.status = *status;
    return response;
}

std::expected<long, Failure> stream(const Request& request, const AnswerFn& on_answer, const ChunkFn& on_chunk) {
    Transfer t;
    t.on_answer = &on_answer;
    t.on_chunk = &on_chunk;
    t.error_status_fails = request.error_status_fails;
    t.pending.reserve(chunk_size);
    auto status = perform(request, t);
    if (status && !deliver_pending(t)) return std::unexpected(std::move(*t.failure));
    return status;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    init_once();
    std::string out;
    auto escape = [](const std::string& text) {
        char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
        std::string result(escaped ? escaped : "");
        curl_free(escaped);
        return result;
    };
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += escape(name);
        out += '=';
        out += escape(value);
    }
    return out;
}

}  // namespace tolvan::platform::http
