#pragma once
// The players who have signed in on this computer.

#include <cstdint>
#include <string>
#include <vector>

namespace tolvan::services {

struct SavedAccount {
    std::string name;     // player name from the game profile
    std::string uuid;     // player id, 32 hex digits; the store's key
    std::string token;    // game access token (a secret)
    std::string refresh;  // Microsoft refresh token (a secret)
    std::uint64_t expires = 0;  // Unix seconds at which `token` ends
    bool operator==(const SavedAccount&) const = default;
};

struct AccountStore {
    std::string selected;  // uuid of the chosen account; empty when none
    std::vector<SavedAccount> accounts;
};

}  // namespace tolvan::services
