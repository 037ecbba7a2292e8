#pragma once
// The players who have signed in on this computer, kept in `accounts.json` of the launcher folder.
// There is no copy in memory: every operation reads the file, and the changing ones write it
// back whole. No operation reports a failure.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace tolvan::services {

struct SavedAccount {
    std::string name;     // player name from the game profile
    std::string uuid;     // player id, 32 hex digits; the store's key
    std::string token;    // game access token (a secret)
    std::string refresh;  // Microsoft refresh token (a secret)
    std::uint64_t expires = 0;  // Unix seconds at which `token` ends
    // The stored text of a secret that could not be unprotected here (its key is gone, or it was
    // sealed with another one); empty otherwise. Its clear text above then reads as empty, and a
    // save writes it back exactly as it was, so that the key it needs may still open it later.
    std::string sealed_token{};
    std::string sealed_refresh{};
    bool operator==(const SavedAccount&) const = default;
};

struct AccountStore {
    std::string selected;  // uuid of the chosen account; empty when none
    std::vector<SavedAccount> accounts;
};

// Each of these runs alone, from its load to the end of its save, against every other one in
// this process and, through a lock file beside the store, in the user's other launcher processes.
AccountStore load_accounts();  // an unreadable store is empty
void save_accounts(const std::string& selected, const std::vector<SavedAccount>& accounts);
std::optional<SavedAccount> current_account();     // the selected one, else the first
void store_account(const SavedAccount& account);   // adds or replaces it, and selects it
void update_account(const SavedAccount& account);  // adds or replaces it; the selection stays if it still names one
void select_account(std::string_view uuid);        // nothing happens when no account has it
void remove_account(std::string_view uuid);

std::optional<platform::Json> read_json_file(const std::filesystem::path& path);
// The account of one JSON object, its secrets unprotected; a secret that can't be unprotected
// reads as empty and keeps its sealed text, so the account stays and must be renewed to play.
std::optional<SavedAccount> account_from_json(const platform::Json& value);
// True when the account has no game token to play with (it could not be unprotected): it counts
// as needing renewal, whatever its expiry says.
bool token_missing(const SavedAccount& account);
// Replaces the first account with the same uuid in place, or appends.
void upsert_account(std::vector<SavedAccount>& accounts, const SavedAccount& account);

}  // namespace tolvan::services
