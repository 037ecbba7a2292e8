#pragma once
// The release server: which servers to ask, signed documents, and the update check. Nothing the
// server says is trusted until its ed25519 signature verifies against the built-in key; release
// files are then trusted through the digests of the signed manifest.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace tolvan::services {

// One published component: the launcher or the game.
struct ReleaseEntry {
    std::string version;
    std::string file;    // path on the release server, relative to a server's base address
    std::string sha256;  // 64 lower-case hex digits
    std::string notes;
    std::uint64_t size = 0;       // bytes; 0 when the manifest gives none
    std::uint64_t published = 0;  // Unix seconds of the manifest; 0 when absent
    bool operator==(const ReleaseEntry&) const = default;
};

// What an update check found.
struct ReleaseInfo {
    std::optional<ReleaseEntry> launcher;
    std::optional<ReleaseEntry> game;
};

// A document as the server sent it, with the text of its detached signature.
struct SignedDocument {
    std::string bytes;
    std::string signature;
};

// Base addresses in the order to try them: the cached signed list, then the primary server
// (TOLVAN_RELEASE_URL or the built-in one) unless the list already holds it.
std::vector<std::string> release_servers();

// A GET on the release server with the body read whole, at most `body_limit` bytes: the body,
// none when the server answered 404, or a message: "couldn't reach the release server ({})" when
// no success answer came, the HTTP client's text when the body could not be read.
std::expected<std::optional<std::string>, std::string> release_get(const std::string& url,
                                                                   std::chrono::seconds timeout,
                                                                   std::size_t body_limit);

// A GET with the body streamed: `on_answer` runs once the server has answered with success, then
// `on_chunk` for every piece of at most 64 KiB. True when the body was read to its end, false when
// the server answered 404.
struct BodyHandlers {
    std::function<std::expected<void, std::string>()> on_answer;
    std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)> on_chunk;
};
struct StreamFailure {
    std::string message;     // "couldn't reach the release server ({})", or a handler's own text
    bool broke_off = false;  // the body stopped coming; `message` is then the HTTP client's text
};
std::expected<bool, StreamFailure> release_get(const std::string& url, std::chrono::seconds timeout,
                                               const BodyHandlers& body);

// The document and its signature from the first server that has both. None when no server had
// them and at least one answered 404 for the document itself; otherwise the last server's message.
// Nothing is verified here.
std::expected<std::optional<SignedDocument>, std::string> fetch_signed(std::string_view name);

// RFC 8032 ed25519 over the document's exact bytes; `key` and `signature` are hex texts.
std::expected<void, std::string> verify_signature(std::string_view document, std::string_view signature,
                                                  std::string_view key);

// The document as JSON once its signature verified with the built-in key; a document that is not
// JSON gives "the {what} is not valid: {}" with the reader's error text.
std::expected<platform::Json, std::string> verify_signed_json(std::string_view document, std::string_view signature,
                                                              std::string_view what);

// The valid addresses of a signed `servers.json`, in the document's order.
std::expected<std::vector<std::string>, std::string> verify_server_list(std::string_view document,
                                                                        std::string_view signature);
std::vector<std::string> collect_server_urls(const platform::Json& document);
// https to any host, or plain http to 127.0.0.1 or localhost; an optional port; no path.
bool is_valid_server_url(std::string_view address);

// The manifest's entry `key` ("launcher" or "game"): none when that component is not published,
// a message when its file path or digest is not valid.
std::expected<std::optional<ReleaseEntry>, std::string> read_manifest_entry(const platform::Json& manifest,
                                                                            std::uint64_t published,
                                                                            std::string_view key);

// Refreshes the cached server list, then reads the signed manifest.
std::expected<ReleaseInfo, std::string> check_release();

// A cached signed document (`path` and the same path with the extension "json.sig"), read back;
// none when either file is missing, unreadable or the signature text is not UTF-8.
std::optional<SignedDocument> read_signed_cache(const std::filesystem::path& path);
// Writes both files, the folder first; failures are ignored, as a cache is only a head start. Both
// are written whole beside their names before either takes its name, so a failed write keeps the
// previous pair; a pair cut between the two renames no longer verifies and reads as nothing.
void write_signed_cache(const std::filesystem::path& path, const SignedDocument& document);

}  // namespace tolvan::services
