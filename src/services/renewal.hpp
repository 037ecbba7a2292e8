#pragma once
// Before a game starts, the other saved accounts whose game tokens are about to end are renewed,
// so that switching to one of them later needs no new sign-in.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "services/accounts.hpp"

namespace tolvan::services {

// A token is renewed before use when it ends less than this many seconds from now.
inline constexpr std::uint64_t renewal_margin = 60;

// True when a token ending at `expires` must be renewed before use at `now` (Unix seconds).
bool token_ends_soon(std::uint64_t expires, std::uint64_t now);

// The accounts other than `current_uuid` whose tokens end less than `renewal_margin` seconds from
// now, or whose tokens could not be unprotected, in order.
std::vector<SavedAccount> prune_accounts(
    const std::vector<SavedAccount>& accounts, std::string_view current_uuid,
    const std::function<std::chrono::system_clock::time_point()>& now = std::chrono::system_clock::now);

// Renews each account on a thread of its own and returns when all have ended. A renewal that
// fails leaves the stored account as it was; nothing is reported.
void refresh_accounts_parallel(const std::vector<SavedAccount>& accounts);
void account_refresh_worker(const SavedAccount& account);

}  // namespace tolvan::services
