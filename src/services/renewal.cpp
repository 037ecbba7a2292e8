#include "services/renewal.hpp"

#include <limits>
#include <system_error>
#include <thread>

#include "services/sign_in.hpp"

namespace tolvan::services {

bool token_ends_soon(std::uint64_t expires, std::uint64_t now) {
    const std::uint64_t limit = now > std::numeric_limits<std::uint64_t>::max() - renewal_margin
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : now + renewal_margin;
    return expires < limit;
}

std::vector<SavedAccount> prune_accounts(const std::vector<SavedAccount>& accounts, std::string_view current_uuid,
                                         const std::function<std::chrono::system_clock::time_point()>& now) {
    std::vector<SavedAccount> due;
    for (const auto& account : accounts) {
        if (account.uuid == current_uuid) continue;
        if (token_missing(account) || token_ends_soon(account.expires, whole_seconds(now()))) due.push_back(account);
    }
    return due;
}

void account_refresh_worker(const SavedAccount& account) {
    // The store is touched only once the network work is done, so the lock is held briefly.
    try {
        if (auto renewed = refresh_sign_in(account)) update_account(*renewed);
    } catch (...) {
        // Like a failed renewal: the account keeps its stored tokens and is renewed another time.
    }
}

void refresh_accounts_parallel(const std::vector<SavedAccount>& accounts) {
    std::vector<std::jthread> workers;
    workers.reserve(accounts.size());
    for (const auto& account : accounts) {
        try {
            workers.emplace_back(account_refresh_worker, account);
        } catch (const std::system_error&) {
            // No thread for this one: it keeps its stored tokens and is renewed at the next start.
        }
    }
}

}  // namespace tolvan::services
