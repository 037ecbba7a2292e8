#include "services/game_files.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/crypto.hpp"
#include "platform/failure.hpp"
#include "platform/file_writer.hpp"
#include "platform/fs.hpp"
#include "platform/http.hpp"
#include "platform/text.hpp"
#include "services/build_settings.hpp"
#include "services/font_sheet.hpp"
#include "services/job_slot.hpp"
#include "services/data_files.hpp"
#include "services/paths_log.hpp"

namespace tolvan::services {
namespace {

using platform::Json;
using namespace std::chrono_literals;

constexpr auto vendor_timeout = 300s;
constexpr std::size_t vendor_json_limit = 32u << 20;
constexpr int asset_tries = 3;

platform::http::Request vendor_request(const std::string& address, platform::http::Connections* connections) {
    platform::http::Request request;
    request.url = address;
    request.timeout = vendor_timeout;
    request.extra_ca_file = build_settings::extra_ca_file();
    request.connections = connections;
    return request;
}

// Hashes whose objects a worker is fetching right now. Two index entries can name one object;
// the second waits for the first instead of writing the same temporary file at the same moment.
class ObjectClaims {
public:
    void claim(const std::string& hash) {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return !held_.contains(hash); });
        held_.insert(hash);
    }
    // Claims it when nobody holds it; never waits.
    bool try_claim(const std::string& hash) {
        std::lock_guard lock(mutex_);
        return held_.insert(hash).second;
    }
    void release(const std::string& hash) {
        {
            std::lock_guard lock(mutex_);
            held_.erase(hash);
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::set<std::string, std::less<>> held_;
};

// Folders that objects were renamed into, flushed together once the workers have ended.
class RenamedFolders {
public:
    void add(const fs::path& folder) {
        std::lock_guard lock(mutex_);
        folders_.insert(folder);
    }
    std::vector<fs::path> all() {
        std::lock_guard lock(mutex_);
        return {folders_.begin(), folders_.end()};
    }

private:
    std::mutex mutex_;
    std::set<fs::path> folders_;
};

// What the asset workers of one build share; it outlives them.
struct AssetWork {
    std::atomic<std::size_t> next_index{0};
    std::size_t total = 0;
    platform::Guarded<std::optional<std::string>> first_error;
    std::vector<AssetEntry> entries;  // in the index's order, read only
    std::atomic<std::size_t> done_count{0};
    BuildStatus build_status;
    ObjectClaims claims;
    // One set of open connections for each worker, which it alone uses: the first ones are the
    // build's own, for the documents and the jar before the workers start.
    std::array<platform::http::Connections, asset_worker_count> connections;
    std::atomic<std::size_t> workers_started{0};
    RenamedFolders renamed_folders;
};

std::uint64_t optional_size(const Json& record) { return platform::member_u64(record, "size").value_or(0); }

const Json& member_or_null(const Json& object, std::string_view key) {
    static const Json null_value;
    const Json* value = platform::member(object, key);
    return value ? *value : null_value;
}

// The hash becomes a folder and a file name, so only letters and digits may reach the disk.
bool usable_as_file_name(std::string_view hash) {
    if (hash.size() < 2) return false;
    for (char c : hash) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

bool regular_file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Downloads the file a version-file record names ("url", "sha1", optional "size").
std::expected<void, std::string> download_record(const Json& record, const fs::path& destination,
                                                 platform::http::Connections& connections) {
    auto url = version_json_str(record, "url");
    if (!url) return std::unexpected(url.error());
    auto sha1 = version_json_str(record, "sha1");
    if (!sha1) return std::unexpected(sha1.error());
    return download_verified_sha1(*url, destination, *sha1, optional_size(record), &connections);
}

std::expected<std::string, std::string> find_version_url(const Json& manifest) {
    const Json* versions = platform::member(manifest, "versions");
    const std::string missing = fmt::format("Mojang's version list has no {}", game_version);
    if (!versions || !versions->is_array() || versions->empty()) return std::unexpected(missing);
    for (const Json& version : *versions) {
        const std::string* id = platform::member_text(version, "id");
        if (!id || *id != game_version) continue;
        const std::string* url = platform::member_text(version, "url");
        if (!url) return std::unexpected("Mojang's version list is malformed");
        return *url;
    }
    return std::unexpected(missing);
}

std::expected<std::vector<AssetEntry>, std::string> read_asset_index(const fs::path& path) {
    // Read back under the limit it had on the way in: the file on disk may be anything by now.
    auto text = platform::read_regular_file(path, vendor_json_limit);
    if (!text) return std::unexpected(text.error());
    auto index = platform::parse_json(*text);
    if (!index) return std::unexpected(index.error());
    const Json* objects = platform::member(*index, "objects");
    if (!objects || !objects->is_object()) return std::unexpected("the asset list is malformed");
    std::vector<AssetEntry> entries;
    entries.reserve(objects->size());
    for (const auto& [name, value] : objects->items()) {
        if (auto entry = read_asset_entry(value)) entries.push_back(std::move(*entry));
    }
    return entries;
}

// A download that passed its check, still under its temporary name and held by this launcher;
// none when a file of the stated size was in place already.
using Checked = std::optional<platform::FileWriter>;

std::expected<Checked, std::string> download_checked(const std::string& address, const fs::path& destination,
                                                     std::string_view expected_sha1, std::uint64_t expected_size,
                                                     platform::http::Connections* connections);

fs::path object_folder(const AssetEntry& entry) {
    return assets_dir() / data_names::asset_objects / entry.hash.substr(0, 2);
}
fs::path object_path(const AssetEntry& entry) { return object_folder(entry) / entry.hash; }

// One object, with up to three complete tries back to back.
std::expected<Checked, std::string> fetch_object(const AssetEntry& entry, platform::http::Connections* connections) {
    if (!usable_as_file_name(entry.hash))
        return std::unexpected(fmt::format("the asset list has an unusable hash ({})", entry.hash));
    const std::string address =
        fmt::format("{}/{}/{}", build_settings::asset_base(), entry.hash.substr(0, 2), entry.hash);
    std::expected<Checked, std::string> result;
    for (int attempt = 0; attempt < asset_tries; ++attempt) {
        result = download_checked(address, object_path(entry), entry.hash, entry.size, connections);
        if (result) break;
    }
    return result;
}

}  // namespace

fs::path client_jar_path() {
    return data_dir() / data_names::versions / game_version /
           (std::string(game_version) + std::string(data_names::client_jar_extension));
}

fs::path assets_dir() { return data_dir() / data_names::assets; }

fs::path built_marker_path() { return assets_dir() / data_names::built_marker; }

void set_build_status(const BuildStatus& status, std::string text) {
    status.shared_->with([&](std::string& current) { current = std::move(text); });
}

bool game_files_built() {
    return regular_file_exists(built_marker_path()) && regular_file_exists(client_jar_path()) &&
           regular_file_exists(assets_dir() / data_names::asset_indexes / (std::string(asset_index_id) + ".json"));
}

std::expected<Json, std::string> fetch_mojang_json(const std::string& address, platform::http::Connections* connections) {
    auto response = platform::http::fetch(vendor_request(address, connections), vendor_json_limit);
    if (!response) {
        const auto& failure = response.error();
        if (failure.stage == platform::http::Failure::Stage::body) return std::unexpected(failure.message);
        return std::unexpected(fmt::format("couldn't reach Mojang's servers for {} ({})", address, failure.message));
    }
    auto value = platform::parse_json(response->body);
    if (!value) return std::unexpected(fmt::format("Mojang's answer for {} is not valid ({})", address, value.error()));
    return std::move(*value);
}

std::expected<std::string, std::string> version_json_str(const Json& value, std::string_view key) {
    if (const std::string* text = platform::member_text(value, key)) return *text;
    return std::unexpected(fmt::format("Mojang's version file has no {}", key));
}

namespace {

std::expected<Checked, std::string> download_checked(const std::string& address, const fs::path& destination,
                                                     std::string_view expected_sha1, std::uint64_t expected_size,
                                                     platform::http::Connections* connections) {
    if (expected_size != 0) {
        std::error_code ec;
        const auto size = fs::file_size(destination, ec);
        if (!ec && size == expected_size) return std::nullopt;
    }
    if (auto made = platform::create_folders(destination.parent_path()); !made)
        return std::unexpected(std::move(made.error()));
    const fs::path temp = platform::with_extension(destination, "part");
    const std::string mismatch = fmt::format("{} didn't match Mojang's checksum", address);

    platform::Digest sha1(platform::Digest::Kind::sha1);
    std::uint64_t received = 0;
    std::optional<platform::FileWriter> file;
    auto open_temp = [&]() -> std::expected<void, std::string> {
        auto created = platform::FileWriter::create(temp);
        if (!created) return std::unexpected(created.error());
        file = std::move(*created);
        return {};
    };
    // Only a temporary file this download holds is deleted: one it never opened may be another
    // launcher's download in progress.
    auto fail = [&](std::string message) -> std::expected<Checked, std::string> {
        if (file) file->discard();
        return std::unexpected(std::move(message));
    };

    // The temporary file is made once the answer is known to be good, so a refused request
    // never truncates anything.
    auto streamed = platform::http::stream(
        vendor_request(address, connections), [&](long) { return open_temp(); },
        [&](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
            // A body longer than the stated size can never match: stop it before it fills the disk.
            if (expected_size != 0 && chunk.size() > expected_size - received) return std::unexpected(mismatch);
            received += chunk.size();
            sha1.update(chunk);
            return file->write(chunk);
        });
    if (!streamed) {
        const auto& failure = streamed.error();
        using Stage = platform::http::Failure::Stage;
        switch (failure.stage) {
            case Stage::no_answer:
            case Stage::error_status:
                return fail(fmt::format("couldn't download {} ({})", address, failure.message));
            case Stage::body:
                return fail(fmt::format("the download of {} broke off ({})", address, failure.message));
            case Stage::refused:
                return fail(failure.message);
        }
    }
    if (!file) {
        if (auto opened = open_temp(); !opened) return fail(opened.error());
    }
    if (platform::to_hex(sha1.finish()) != expected_sha1) return fail(mismatch);
    return file;
}

// The checked file flushed and moved into place. A failed rename leaves it where it is.
std::expected<void, std::string> put_in_place(platform::FileWriter& file, const fs::path& destination,
                                              bool sync_folder) {
    auto committed = file.commit(destination, sync_folder);
    if (!committed) (void)file.close();
    return committed;
}

}  // namespace

std::expected<void, std::string> download_verified_sha1(const std::string& address, const fs::path& destination,
                                                        std::string_view expected_sha1, std::uint64_t expected_size,
                                                        platform::http::Connections* connections) {
    auto checked = download_checked(address, destination, expected_sha1, expected_size, connections);
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (!*checked) return {};
    return put_in_place(**checked, destination, true);
}

std::optional<AssetEntry> read_asset_entry(const Json& value) {
    const std::string* hash = platform::member_text(value, "hash");
    auto size = platform::member_u64(value, "size");
    if (!hash || !size) return std::nullopt;
    return AssetEntry{*hash, *size};
}

namespace {

void record_first_error(AssetWork& work, std::string message) {
    work.first_error.with([&](std::optional<std::string>& error) {
        if (!error) error = std::move(message);
    });
}

void count_done(AssetWork& work) {
    const std::size_t done = work.done_count.fetch_add(1) + 1;
    set_build_status(work.build_status, fmt::format("Building: assets {} of {}", done, work.total));
}

// The checked objects of one worker that wait for their flush and rename. They go into place a
// batch at a time, with one flush of the disk for the whole batch where the system has one: a
// flush for each object, right after its download, held the worker and its connection for every
// one, and on a busy disk took longer than the downloads. Each object is renamed only once its
// bytes are on the disk, and its claim is held until it is in place.
class PendingObjects {
public:
    static constexpr std::size_t batch = 16;

    explicit PendingObjects(AssetWork& work) : work_(work) { pending_.reserve(batch); }
    ~PendingObjects() {
        try {
            place();
        } catch (...) {
            // Left under their temporary names, which the next download of each takes over.
        }
    }
    PendingObjects(const PendingObjects&) = delete;
    PendingObjects& operator=(const PendingObjects&) = delete;

    // Holds the entry's claim from here on.
    void add(const AssetEntry& entry, platform::FileWriter file) {
        try {
            pending_.push_back({&entry, std::move(file)});
        } catch (...) {
            work_.claims.release(entry.hash);
            throw;
        }
    }
    bool full() const { return pending_.size() >= batch; }

    // Every one flushed and renamed; a failure becomes the build's error (a failed rename leaves
    // the checked file under its temporary name) and the others still go into place.
    void place() {
        std::vector<Pending> placing = std::move(pending_);
        // Another worker may be waiting for any of these hashes, whatever happens below.
        struct ClaimsBack {
            ObjectClaims& claims;
            const std::vector<Pending>& objects;
            ~ClaimsBack() {
                for (const Pending& object : objects) claims.release(object.entry->hash);
            }
        } back{work_.claims, placing};
        pending_.clear();
        pending_.reserve(batch);
        if (placing.empty()) return;
        std::vector<platform::FileWriter::Placement> placements;
        placements.reserve(placing.size());
        for (Pending& object : placing) placements.push_back({&object.file, object_path(*object.entry)});
        const auto placed = platform::FileWriter::commit_together(placements);
        for (std::size_t i = 0; i < placing.size(); ++i) {
            if (!placed[i]) {
                (void)placing[i].file.close();
                record_first_error(work_, placed[i].error());
                continue;
            }
            work_.renamed_folders.add(object_folder(*placing[i].entry));
        }
    }

private:
    struct Pending {
        const AssetEntry* entry;
        platform::FileWriter file;
    };
    AssetWork& work_;
    std::vector<Pending> pending_;
};

void take_assets(AssetWork& work) {
    // A worker's own connections, which no other worker touches. There are never more workers
    // than sets: at most eight start, or else the build's own thread alone.
    platform::http::Connections* connections = &work.connections.at(work.workers_started.fetch_add(1));
    PendingObjects pending(work);
    for (;;) {
        const std::size_t index = work.next_index.fetch_add(1);
        if (index >= work.total) break;
        // A broken lock counts as no error: the worker goes on.
        if (work.first_error.with([](std::optional<std::string>& error) { return error.has_value(); }).value_or(false))
            break;
        const AssetEntry& entry = work.entries[index];
        // A worker that has to wait for another's claim first puts its own objects in place,
        // so that no two workers ever wait for each other.
        if (!work.claims.try_claim(entry.hash)) {
            pending.place();
            work.claims.claim(entry.hash);
        }
        auto fetched = unless_thrown([&] { return fetch_object(entry, connections); });
        if (!fetched || !*fetched) work.claims.release(entry.hash);
        if (!fetched) {
            record_first_error(work, std::move(fetched.error()));
            break;
        }
        // Counted once it is known good (or found in place), as the user waits for the
        // downloads; one that then fails to go into place fails the build.
        if (*fetched) pending.add(entry, std::move(**fetched));
        count_done(work);
        if (pending.full()) pending.place();
    }
    pending.place();
}

// The body of one worker.
void asset_worker(AssetWork& work) {
    try {
        take_assets(work);
    } catch (...) {
        // Anything thrown outside an object's fetch (the status text, the claims) ends this
        // worker as a failed object would, so the build stops and reports it.
        record_first_error(work, platform::current_exception_text());
    }
}

// Up to eight workers, joined before it returns.
void download_assets_parallel(AssetWork& work) {
    std::vector<std::jthread> workers;
    workers.reserve(asset_worker_count);
    for (std::size_t i = 0; i < asset_worker_count; ++i) {
        try {
            workers.emplace_back([&work] { asset_worker(work); });
        } catch (const std::system_error&) {
            break;  // the system has no more threads to give
        }
    }
    // The workers share one queue, so fewer of them still finish every entry; with none at all the
    // build's own thread takes their place.
    if (workers.empty()) asset_worker(work);
}

}  // namespace

std::expected<void, std::string> build_game_files(const BuildStatus& status) {
    // Made first, so that the documents and the jar go over the connections the first worker
    // then takes on: a build keeps at most eight open.
    AssetWork work;
    platform::http::Connections& connections = work.connections[0];

    set_build_status(status, fmt::format("Building: looking up Minecraft {}", game_version));
    auto manifest = fetch_mojang_json(fmt::format("https://{}/mc/game/version_manifest_v2.json",
                                                  build_settings::metadata_host()), &connections);
    if (!manifest) return std::unexpected(manifest.error());
    auto version_url = find_version_url(*manifest);
    if (!version_url) return std::unexpected(version_url.error());
    auto version = fetch_mojang_json(*version_url, &connections);
    if (!version) return std::unexpected(version.error());

    set_build_status(status, fmt::format("Building: downloading the Minecraft {} jar", game_version));
    const Json& client = member_or_null(member_or_null(*version, "downloads"), "client");
    if (auto jar = download_record(client, client_jar_path(), connections); !jar) return jar;
    // A jar without a usable font sheet only leaves the name tags without their font.
    (void)extract_font_sheet(client_jar_path());

    set_build_status(status, "Building: downloading the asset list");
    const Json& index_record = member_or_null(*version, "assetIndex");
    auto index_id = version_json_str(index_record, "id");
    if (!index_id) return std::unexpected(index_id.error());
    if (*index_id != asset_index_id)
        return std::unexpected(fmt::format("Mojang's asset index is called {}, not {}; the launcher needs updating",
                                           *index_id, asset_index_id));
    const fs::path index_path = assets_dir() / data_names::asset_indexes / (*index_id + ".json");
    if (auto index = download_record(index_record, index_path, connections); !index) return index;
    auto entries = read_asset_index(index_path);
    if (!entries) return std::unexpected(entries.error());

    set_build_status(status, fmt::format("Building: assets 0 of {}", entries->size()));
    work.total = entries->size();
    work.entries = std::move(*entries);
    work.build_status = status;
    download_assets_parallel(work);
    if (auto error = work.first_error.with([](std::optional<std::string>& e) { return e; }).value_or(std::nullopt))
        return std::unexpected(std::move(*error));

    // Every object was flushed before its rename; now the renames, into folders that may be new
    // themselves. Only then the marker that vouches for them all, written in the same durable way;
    // a marker in place already is left as it is, so that a build that found everything in place
    // writes nothing at all.
    if (std::vector<fs::path> folders = work.renamed_folders.all(); !folders.empty()) {
        folders.push_back(assets_dir() / data_names::asset_objects);
        if (auto synced = platform::sync_folders(folders); !synced) return synced;
    }
    const fs::path marker = built_marker_path();
    if (platform::file_holds(marker, asset_index_id)) return {};
    return platform::replace_file_atomically(marker, platform::with_extension(marker, "part"), asset_index_id);
}

}  // namespace tolvan::services
