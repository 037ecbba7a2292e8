#pragma once
// Minecraft 1.8.9's client jar and the assets of the index "1.8", fetched from the game vendor's
// servers into the data folder and verified against the vendor's SHA-1 digests.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/guarded.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"

namespace tolvan::services {

namespace fs = std::filesystem;

inline constexpr const char* game_version = "1.8.9";
inline constexpr const char* asset_index_id = "1.8";

// data folder / versions / 1.8.9 / 1.8.9.jar
fs::path client_jar_path();
// data folder / assets
fs::path assets_dir();
// data folder / assets / tolvan-built
fs::path built_marker_path();

// The build's progress line, shared by the build, its workers and whoever shows it. Every text
// begins "Building: "; the asset counters, and only they, begin "Building: assets".
class BuildStatus {
public:
    BuildStatus() : shared_(std::make_shared<platform::Guarded<std::string>>()) {}
    // A copy of the current text; empty when a holder broke the lock.
    std::string text() const { return shared_->with([](std::string& text) { return text; }).value_or(""); }

private:
    friend void set_build_status(const BuildStatus& status, std::string text);
    std::shared_ptr<platform::Guarded<std::string>> shared_;
};

// Replaces the whole text; a broken lock keeps the old one.
void set_build_status(const BuildStatus& status, std::string text);

// One object of the asset index. Its name in the index is not needed: objects are stored by hash.
struct AssetEntry {
    std::string hash;  // the expected SHA-1, which also names the file
    std::uint64_t size = 0;
    bool operator==(const AssetEntry&) const = default;
};

// At most this many asset workers fetch the objects, each over connections of its own, so a
// build keeps at most this many open to the vendor. Fewer run when the system refuses threads,
// and when it gives none the build's own thread does their work.
inline constexpr std::size_t asset_worker_count = 8;

// The whole build: version manifest, version file, jar (and its font sheet), asset index, every
// asset object, then the marker. Blocking; the first failure ends it with its message.
std::expected<void, std::string> build_game_files(const BuildStatus& status);

// The marker, the jar and the asset index all exist as regular files. Nothing is read.
bool game_files_built();

// One JSON document of the vendor, read whole (at most 32 MiB). Over an open connection of
// `connections` when it has one to the host.
std::expected<platform::Json, std::string> fetch_mojang_json(const std::string& address,
                                                             platform::http::Connections* connections = nullptr);

// The member's text, or "Mojang's version file has no {key}".
std::expected<std::string, std::string> version_json_str(const platform::Json& value, std::string_view key);

// Streams the file to "<destination without extension>.part", hashing it, and moves it into place
// when the SHA-1 matches. A file already there with `expected_size` bytes (not 0) is kept unread.
std::expected<void, std::string> download_verified_sha1(const std::string& address, const fs::path& destination,
                                                        std::string_view expected_sha1, std::uint64_t expected_size,
                                                        platform::http::Connections* connections = nullptr);

// None unless "hash" is text and "size" a non-negative integer that fits in 64 bits.
std::optional<AssetEntry> read_asset_entry(const platform::Json& value);

}  // namespace tolvan::services
