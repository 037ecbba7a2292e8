#include "services/release.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/http.hpp"
#include "platform/os.hpp"
#include "platform/text.hpp"
#include "services/build_settings.hpp"
#include "services/paths_log.hpp"

namespace tolvan::services {
namespace {

namespace http = platform::http;
using namespace std::chrono_literals;

constexpr std::size_t document_limit = 1'048'576;
constexpr std::size_t signature_limit = 10'485'760;
constexpr auto document_timeout = 20s;

std::string unreachable(std::string_view why) { return fmt::format("couldn't reach the release server ({})", why); }

std::string status_text(long status) { return fmt::format("http status: {}", status); }

bool is_success(long status) { return status >= 200 && status < 300; }

http::Request get_request(const std::string& url, std::chrono::seconds timeout) {
    http::Request request;
    request.url = url;
    request.timeout = timeout;
    request.extra_ca_file = build_settings::extra_ca_file();
    return request;
}

bool is_not_found(const http::Failure& failure) {
    return failure.stage == http::Failure::Stage::error_status && failure.status == 404;
}

std::string primary_server() {
    auto from_env = platform::env_var("TOLVAN_RELEASE_URL");
    std::string address = from_env && platform::is_valid_utf8(*from_env) ? std::move(*from_env)
                                                                         : build_settings::release_server();
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

std::vector<std::string> cached_servers() {
    auto cached = read_signed_cache(server_list_path());
    if (!cached) return {};
    auto list = verify_server_list(cached->bytes, cached->signature);
    return list ? std::move(*list) : std::vector<std::string>{};
}

bool is_server_url_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == ':' || c == '/';
}

bool is_release_path_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '/';
}

// A file path that stays below the server's base address.
bool is_valid_release_path(std::string_view file) {
    return !file.empty() && !file.starts_with('/') && file.find("..") == std::string_view::npos &&
           std::all_of(file.begin(), file.end(), is_release_path_char);
}

// The version names a folder (`versions`/version) and part of a file name, so it must be one
// plain path component on every system: nothing that climbs out, nests, names a drive or a
// stream, or that a file system refuses.
bool is_plain_component(std::string_view version) {
    if (version.empty() || version == "." || version.find("..") != std::string_view::npos) return false;
    return std::none_of(version.begin(), version.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7f;
    });
}

bool is_valid_digest(const std::string* sha256) {
    return sha256 && sha256->size() == 64 && platform::decode_hex(*sha256).has_value();
}

void refresh_server_list() {
    auto fetched = fetch_signed("servers.json");
    if (!fetched || !*fetched) return;
    auto list = verify_server_list((*fetched)->bytes, (*fetched)->signature);
    if (list && !list->empty()) write_signed_cache(server_list_path(), **fetched);
}

}  // namespace

std::vector<std::string> release_servers() {
    std::vector<std::string> servers = cached_servers();
    std::string primary = primary_server();
    if (std::find(servers.begin(), servers.end(), primary) == servers.end()) servers.push_back(std::move(primary));
    return servers;
}

std::expected<std::optional<std::string>, std::string> release_get(const std::string& url,
                                                                   std::chrono::seconds timeout,
                                                                   std::size_t body_limit) {
    auto response = http::fetch(get_request(url, timeout), body_limit);
    if (!response) {
        const http::Failure& failure = response.error();
        if (is_not_found(failure)) return std::nullopt;
        if (failure.stage == http::Failure::Stage::body) return std::unexpected(failure.message);
        return std::unexpected(unreachable(failure.message));
    }
    // Anything but a success, a redirect included, is not the document.
    if (!is_success(response->status)) return std::unexpected(unreachable(status_text(response->status)));
    return std::move(response->body);
}

std::expected<bool, StreamFailure> release_get(const std::string& url, std::chrono::seconds timeout,
                                               const BodyHandlers& body) {
    std::optional<long> refused_status;
    auto on_answer = [&](long status) -> std::expected<void, std::string> {
        if (!is_success(status)) {
            refused_status = status;
            return std::unexpected(status_text(status));
        }
        return body.on_answer ? body.on_answer() : std::expected<void, std::string>();
    };
    auto streamed = http::stream(get_request(url, timeout), on_answer, body.on_chunk);
    if (streamed) return true;
    const http::Failure& failure = streamed.error();
    if (is_not_found(failure)) return false;
    switch (failure.stage) {
        case http::Failure::Stage::body: return std::unexpected(StreamFailure{failure.message, true});
        case http::Failure::Stage::refused:
            if (!refused_status) return std::unexpected(StreamFailure{failure.message});
            [[fallthrough]];
        default: return std::unexpected(StreamFailure{unreachable(failure.message)});
    }
}

std::expected<std::optional<SignedDocument>, std::string> fetch_signed(std::string_view name) {
    std::string last_message;
    bool not_found = false;
    for (const std::string& server : release_servers()) {
        auto document = release_get(fmt::format("{}/{}", server, name), document_timeout, document_limit);
        if (!document) {
            last_message = std::move(document.error());
            continue;
        }
        if (!*document) {
            not_found = true;
            continue;
        }
        auto signature = release_get(fmt::format("{}/{}.sig", server, name), document_timeout, signature_limit);
        if (!signature) {
            last_message = std::move(signature.error());
            continue;
        }
        if (!*signature) {
            last_message = fmt::format("{} has no signature on {}", name, server);
            continue;
        }
        if (!platform::is_valid_utf8(**signature)) {
            last_message = "the answer is not valid UTF-8 text";
            continue;
        }
        return SignedDocument{std::move(**document), std::move(**signature)};
    }
    if (not_found) return std::nullopt;
    return std::unexpected(std::move(last_message));
}

std::expected<void, std::string> verify_signature(std::string_view document, std::string_view signature,
                                                  std::string_view key) {
    const auto key_bytes = platform::decode_hex(key);
    if (!key_bytes || key_bytes->size() != 32) return std::unexpected("the built-in release key is invalid");
    const auto signature_bytes = platform::decode_hex(signature);
    if (!signature_bytes || signature_bytes->size() != 64) return std::unexpected("the signature is malformed");
    if (!platform::ed25519_verify(*key_bytes, *signature_bytes, document))
        return std::unexpected("the signature is wrong (not published by Tolvan, or damaged)");
    return {};
}

bool is_valid_server_url(std::string_view address) {
    if (address.size() <= 7) return false;
    const auto local_with_port = [&](std::string_view prefix) {
        return address.starts_with(prefix) && (address.size() == prefix.size() || address[prefix.size()] == ':');
    };
    const bool scheme_ok = (address.starts_with("https://") && address.size() > 8) ||
                           local_with_port("http://127.0.0.1") || local_with_port("http://localhost");
    return scheme_ok && std::all_of(address.begin(), address.end(), is_server_url_char) && address.back() != '/' &&
           std::count(address.begin(), address.end(), '/') == 2;
}

std::vector<std::string> collect_server_urls(const platform::Json& document) {
    std::vector<std::string> urls;
    const platform::Json* servers = platform::member(document, "servers");
    if (!servers || !servers->is_array()) return urls;
    for (const platform::Json& server : *servers) {
        if (server.is_string() && is_valid_server_url(server.get_ref<const std::string&>()))
            urls.push_back(server.get<std::string>());
    }
    return urls;
}

std::expected<platform::Json, std::string> verify_signed_json(std::string_view document, std::string_view signature,
                                                              std::string_view what) {
    if (auto verified = verify_signature(document, signature, build_settings::release_public_key()); !verified)
        return std::unexpected(std::move(verified.error()));
    auto parsed = platform::parse_json(document);
    if (!parsed) return std::unexpected(fmt::format("the {} is not valid: {}", what, parsed.error()));
    return parsed;
}

std::expected<std::vector<std::string>, std::string> verify_server_list(std::string_view document,
                                                                        std::string_view signature) {
    auto parsed = verify_signed_json(document, signature, "server list");
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return collect_server_urls(*parsed);
}

std::expected<std::optional<ReleaseEntry>, std::string> read_manifest_entry(const platform::Json& manifest,
                                                                            std::uint64_t published,
                                                                            std::string_view key) {
    static const platform::Json null;
    const platform::Json* found = platform::member(manifest, key);
    const platform::Json& entry = found ? *found : null;
    const std::string* version = platform::member_text(entry, "version");
    if (!version) return std::nullopt;
    const platform::Json* platforms = platform::member(entry, "platforms");
    const platform::Json* record = platforms ? platform::member(*platforms, "windows-x86_64") : nullptr;
    if (!record || !record->is_object()) return std::nullopt;

    const std::string* file = platform::member_text(*record, "file");
    const std::string* digest = platform::member_text(*record, "sha256");
    const std::string sha256 = digest ? platform::ascii_lower(*digest) : std::string();
    if (!is_valid_release_path(file ? *file : std::string_view()) || !is_valid_digest(digest ? &sha256 : nullptr) ||
        !is_plain_component(*version))
        return std::unexpected(fmt::format("the manifest's {} entry is not valid", key));

    const std::string* notes = platform::member_text(entry, "notes");
    return ReleaseEntry{
        .version = *version,
        .file = *file,
        .sha256 = sha256,
        .notes = notes ? *notes : std::string(),
        .size = platform::member_u64(*record, "size").value_or(0),
        .published = published,
    };
}

std::expected<ReleaseInfo, std::string> check_release() {
    refresh_server_list();
    auto fetched = fetch_signed("manifest.json");
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    if (!*fetched) return std::unexpected("the release server has nothing published yet (404)");
    auto parsed = verify_signed_json((*fetched)->bytes, (*fetched)->signature, "manifest");
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const std::uint64_t published = platform::member_u64(*parsed, "published").value_or(0);

    ReleaseInfo info;
    auto launcher = read_manifest_entry(*parsed, published, "launcher");
    if (!launcher) return std::unexpected(std::move(launcher.error()));
    auto game = read_manifest_entry(*parsed, published, "game");
    if (!game) return std::unexpected(std::move(game.error()));
    info.launcher = std::move(*launcher);
    info.game = std::move(*game);
    return info;
}

std::optional<SignedDocument> read_signed_cache(const fs::path& path) {
    // Read back under the limits they had on the way in.
    auto bytes = platform::read_regular_file(path, document_limit);
    if (!bytes) return std::nullopt;
    auto signature = platform::read_regular_file(platform::with_extension(path, "json.sig"), signature_limit);
    if (!signature || !platform::is_valid_utf8(*signature)) return std::nullopt;
    return SignedDocument{std::move(*bytes), std::move(*signature)};
}

void write_signed_cache(const fs::path& path, const SignedDocument& document) {
    (void)platform::create_folders(path.parent_path());
    const fs::path signature = platform::with_extension(path, "json.sig");
    // The temporary names keep the cache's own as their beginning, which is how the uninstaller
    // knows them as the launcher's.
    const auto beside = [](fs::path name) { return name += ".part"; };
    const platform::FileContent files[] = {
        {path, beside(path), document.bytes},
        {signature, beside(signature), document.signature},
    };
    (void)platform::replace_files_together(files);
}

}  // namespace tolvan::services
