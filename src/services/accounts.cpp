#include "services/accounts.hpp"

#include <algorithm>
#include <new>
#include <variant>

#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "platform/guarded.hpp"
#include "platform/protect.hpp"
#include "platform/text.hpp"
#include "services/paths_log.hpp"

namespace tolvan::services {
namespace {

using platform::Json;

// Far more than any number of real accounts takes, small enough to read at once.
constexpr std::size_t accounts_file_limit = 16u << 20;

// One operation at a time inside the process. A holder that failed half-way breaks it, and from
// then on the store reads as empty and is never written.
platform::Guarded<std::monostate>& store_guard() {
    static auto* guard = new platform::Guarded<std::monostate>();  // job threads may still use it at exit
    return *guard;
}

// Runs a read-modify-write of the store alone: against this process's other threads, and against
// the user's other launcher processes through the lock file beside the store. When memory runs
// out on the way (a store far larger than any real one), the operation is dropped and the file
// stays as it was: a store that could not be read whole must not be written back without what
// could not be read. The file is only ever replaced whole, so nothing is half-done then.
template <class Fn>
void change_store(Fn&& fn) {
    store_guard().with([&](std::monostate&) {
        try {
            const auto file = accounts_file_path();
            (void)platform::create_folders(file.parent_path());
            // Without the lock file (a read-only folder) the operation still runs: its save fails too.
            platform::FileLock lock(platform::with_extension(file, "lock"));
            fn();
        } catch (const std::bad_alloc&) {
        }
    });
}

// The clear text into `clear`; when it can't be unprotected, the stored text into `sealed`.
void reveal(const std::string& stored, std::string& clear, std::string& sealed) {
    if (!platform::is_protected(stored)) {
        clear = stored;
        return;
    }
    if (auto opened = platform::unprotect_secret(stored)) clear = std::move(*opened);
    else sealed = stored;
}

// An empty secret has nothing to hide and needs no key; one that could not be opened goes back
// as it came.
std::optional<std::string> conceal(const std::string& clear, const std::string& kept) {
    if (clear.empty()) return kept;
    auto sealed = platform::protect_secret(clear);
    if (!sealed) return std::nullopt;
    return std::move(*sealed);
}

// The compact file text, or none when a secret couldn't be protected: it is never written in
// the clear, so that save fails like a failed write.
std::optional<std::string> store_text(const std::string& selected, const std::vector<SavedAccount>& accounts) {
    Json list = Json::array();
    for (const auto& account : accounts) {
        auto token = conceal(account.token, account.sealed_token);
        auto refresh = conceal(account.refresh, account.sealed_refresh);
        if (!token || !refresh) return std::nullopt;
        Json entry = Json::object();
        entry["name"] = account.name;
        entry["uuid"] = account.uuid;
        entry["token"] = std::move(*token);
        entry["expires"] = account.expires;
        entry["refresh"] = std::move(*refresh);
        list.push_back(std::move(entry));
    }
    Json document = Json::object();
    document["selected"] = selected;
    document["accounts"] = std::move(list);
    return platform::dump_json(document);
}

// Frees a document read from the data folder as it goes out of scope, without needing memory for
// that: when an allocation fails while the store is read, it still goes quietly.
class FreedAtExit {
public:
    explicit FreedAtExit(Json& tree) : tree_(tree) {}
    ~FreedAtExit() { platform::free_json(tree_); }
    FreedAtExit(const FreedAtExit&) = delete;
    FreedAtExit& operator=(const FreedAtExit&) = delete;

private:
    Json& tree_;
};

AccountStore load_unlocked() {
    if (auto document = read_json_file(accounts_file_path())) {
        const FreedAtExit freed(*document);
        AccountStore store;
        if (const auto* list = platform::member(*document, "accounts"); list && list->is_array()) {
            for (const auto& element : *list) {
                if (auto account = account_from_json(element)) store.accounts.push_back(std::move(*account));
            }
        }
        if (const auto* selected = platform::member_text(*document, "selected")) store.selected = *selected;
        return store;
    }
    if (auto older = read_json_file(account_file_path())) {
        const FreedAtExit freed(*older);
        if (auto account = account_from_json(*older)) return {account->uuid, {std::move(*account)}};
    }
    return {};
}

void save_unlocked(const std::string& selected, const std::vector<SavedAccount>& accounts) {
    const auto file = accounts_file_path();
    if (accounts.empty()) {
        (void)platform::remove_file(file);
        (void)platform::remove_file(account_file_path());
        return;
    }
    (void)platform::create_folders(file.parent_path());
    if (auto text = store_text(selected, accounts))
        (void)platform::replace_file_atomically(file, platform::with_extension(file, "tmp"), *text);
    (void)platform::remove_file(account_file_path());
}

bool has_uuid(const std::vector<SavedAccount>& accounts, std::string_view uuid) {
    return std::ranges::any_of(accounts, [&](const SavedAccount& a) { return a.uuid == uuid; });
}

}  // namespace

std::optional<Json> read_json_file(const std::filesystem::path& path) {
    auto text = platform::read_regular_file(path, accounts_file_limit);
    if (!text || !platform::is_valid_utf8(*text)) return std::nullopt;
    auto value = platform::parse_json(*text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::optional<SavedAccount> account_from_json(const Json& value) {
    const auto* name = platform::member_text(value, "name");
    const auto* uuid = platform::member_text(value, "uuid");
    const auto* token = platform::member_text(value, "token");
    const auto expires = platform::member_u64(value, "expires");
    const auto* refresh = platform::member_text(value, "refresh");
    if (!name || !uuid || !token || !expires || !refresh) return std::nullopt;
    SavedAccount account;
    account.name = *name;
    account.uuid = *uuid;
    account.expires = *expires;
    reveal(*token, account.token, account.sealed_token);
    reveal(*refresh, account.refresh, account.sealed_refresh);
    return account;
}

bool token_missing(const SavedAccount& account) { return account.token.empty(); }

void upsert_account(std::vector<SavedAccount>& accounts, const SavedAccount& account) {
    auto same = std::ranges::find(accounts, account.uuid, &SavedAccount::uuid);
    if (same != accounts.end())
        *same = account;
    else
        accounts.push_back(account);
}

AccountStore load_accounts() {
    // A store too large for the memory there is reads as empty, like any other unreadable store.
    return store_guard()
        .with([](std::monostate&) {
            try {
                return load_unlocked();
            } catch (const std::bad_alloc&) {
                return AccountStore{};
            }
        })
        .value_or(AccountStore{});
}

void save_accounts(const std::string& selected, const std::vector<SavedAccount>& accounts) {
    change_store([&] { save_unlocked(selected, accounts); });
}

std::optional<SavedAccount> current_account() {
    AccountStore store = load_accounts();
    auto chosen = std::ranges::find(store.accounts, store.selected, &SavedAccount::uuid);
    if (chosen != store.accounts.end()) return std::move(*chosen);
    if (!store.accounts.empty()) return std::move(store.accounts.front());
    return std::nullopt;
}

void store_account(const SavedAccount& account) {
    change_store([&] {
        AccountStore store = load_unlocked();
        upsert_account(store.accounts, account);
        save_unlocked(account.uuid, store.accounts);
    });
}

void update_account(const SavedAccount& account) {
    change_store([&] {
        AccountStore store = load_unlocked();
        upsert_account(store.accounts, account);
        if (!has_uuid(store.accounts, store.selected)) store.selected = account.uuid;
        save_unlocked(store.selected, store.accounts);
    });
}

void select_account(std::string_view uuid) {
    change_store([&] {
        AccountStore store = load_unlocked();
        if (has_uuid(store.accounts, uuid)) save_unlocked(std::string(uuid), store.accounts);
    });
}

void remove_account(std::string_view uuid) {
    change_store([&] {
        AccountStore store = load_unlocked();
        std::erase_if(store.accounts, [&](const SavedAccount& a) { return a.uuid == uuid; });
        if (store.accounts.empty()) {
            save_unlocked({}, {});
            return;
        }
        if (!has_uuid(store.accounts, store.selected)) store.selected = store.accounts.front().uuid;
        save_unlocked(store.selected, store.accounts);
    });
}

}  // namespace tolvan::services
