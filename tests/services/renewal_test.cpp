#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "peers/microsoft.hpp"
#include "platform/protect.hpp"
#include "saved_account_print.hpp"
#include "services/renewal.hpp"
#include "services/sign_in.hpp"
#include "support/temp_dir.hpp"
#include "support/windows_build.hpp"

using namespace tolvan;
using namespace std::chrono_literals;
using services::SavedAccount;
using Endpoint = peers::MicrosoftPeer::Endpoint;

namespace {

SavedAccount saved(const std::string& uuid, std::uint64_t expires) {
    return {"Player_" + uuid, uuid, "old-token-" + uuid, "RT-" + uuid, expires};
}

std::vector<std::string> uuids(const std::vector<SavedAccount>& accounts) {
    std::vector<std::string> out;
    for (const auto& a : accounts) out.push_back(a.uuid);
    return out;
}

std::uint64_t now_seconds() { return services::whole_seconds(std::chrono::system_clock::now()); }

class Renewal : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv home{"TOLVAN_HOME", (dir / "data").string()};
    test::ScopedEnv keys{"XDG_DATA_HOME", (dir / "keys").string()};
    peers::MicrosoftPeer peer;
};

}  // namespace

TEST(TokenRenewal, IsDueLessThanSixtySecondsBeforeTheTokenEnds) {
    EXPECT_FALSE(services::token_ends_soon(1060, 1000));
    EXPECT_TRUE(services::token_ends_soon(1059, 1000));
    EXPECT_TRUE(services::token_ends_soon(0, 0));
    EXPECT_FALSE(services::token_ends_soon(60, 0));
    EXPECT_TRUE(services::token_ends_soon(UINT64_MAX - 1, UINT64_MAX - 10));  // no wrap-around
}

TEST(RenewalChoice, OtherAccountsEndingWithinAMinuteAreDue) {
    const auto clock_at = [](std::chrono::system_clock::duration since_1970) {
        return [since_1970] { return std::chrono::system_clock::time_point(since_1970); };
    };
    const std::uint64_t t = 1'700'000'000;
    // A token that could not be unprotected is due however far off its end is.
    SavedAccount lost = saved("lost", t + 3600);
    lost.token.clear();
    const std::vector<SavedAccount> accounts = {saved("played", 0), saved("at60", t + 60),    saved("at59", t + 59),
                                                saved("ended", 0),  saved("later", t + 3600), saved("just", t - 5),
                                                lost};
    EXPECT_EQ(uuids(services::prune_accounts(accounts, "played", clock_at(std::chrono::seconds(t)))),
              (std::vector<std::string>{"at59", "ended", "just", "lost"}));

    // Before 1970 the clock counts as 0, so the bound is 60.
    const std::vector<SavedAccount> early = {saved("played", 0), saved("e60", 60), saved("e59", 59), saved("e0", 0)};
    EXPECT_EQ(uuids(services::prune_accounts(early, "played", clock_at(-5s))), (std::vector<std::string>{"e59", "e0"}));
    EXPECT_TRUE(services::prune_accounts({saved("played", 0)}, "played").empty());
}

TEST_F(Renewal, DueAccountsAreRenewedAtOnceAndAllOfThemStayInTheStore) {
    for (const auto& a : {saved("played", 0), saved("aaaa", 0), saved("bbbb", 10), saved("cccc", 0),
                          saved("dddd", now_seconds() + 7200)})
        services::update_account(a);
    services::select_account("played");

    // Each token request waits until all three are in flight: only parallel renewals get there.
    std::mutex mutex;
    std::condition_variable arrived;
    int in_flight = 0;
    bool all_at_once = true;
    peer.on_request(Endpoint::token, [&] {
        std::unique_lock lock(mutex);
        ++in_flight;
        arrived.notify_all();
        if (!arrived.wait_for(lock, 5s, [&] { return in_flight >= 3; })) all_at_once = false;
    });

    const auto due = services::prune_accounts(services::load_accounts().accounts, "played");
    ASSERT_EQ(uuids(due), (std::vector<std::string>{"aaaa", "bbbb", "cccc"}));
    const std::uint64_t before = now_seconds();
    services::refresh_accounts_parallel(due);
    EXPECT_TRUE(all_at_once);

    const auto store = services::load_accounts();
    EXPECT_EQ(store.selected, "played");
    ASSERT_EQ(uuids(store.accounts), (std::vector<std::string>{"played", "aaaa", "bbbb", "cccc", "dddd"}));
    EXPECT_EQ(store.accounts[0], saved("played", 0));
    for (int i : {1, 2, 3}) {
        const auto& a = store.accounts[i];
        EXPECT_EQ(a.token, "GT-" + a.uuid);
        EXPECT_EQ(a.refresh, "RT2-" + a.uuid);
        EXPECT_GE(a.expires, before + 86400);
    }
    EXPECT_EQ(store.accounts[4].token, "old-token-dddd");
}

TEST_F(Renewal, AFailedRenewalLeavesTheStoredAccountAsItWas) {
    SavedAccount rejected = saved("aaaa", 0);
    rejected.refresh = "revoked";
    services::update_account(rejected);
    services::update_account(saved("bbbb", 0));

    services::refresh_accounts_parallel({rejected, saved("bbbb", 0)});
    const auto store = services::load_accounts();
    ASSERT_EQ(store.accounts.size(), 2u);
    EXPECT_EQ(store.accounts[0], rejected);
    EXPECT_EQ(store.accounts[1].token, "GT-bbbb");

    services::refresh_accounts_parallel({});
    EXPECT_EQ(peer.count(Endpoint::token), 2u);
}

TEST_F(Renewal, AnAccountWhoseSecretsWereLostMustSignInAgain) {
    if (test::windows_build()) GTEST_SKIP() << "it removes the Linux data protection's key file";
    services::update_account(saved("aaaa", 0));
    std::filesystem::remove(platform::secret_key_path());
    const auto kept = services::current_account();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->refresh, "");
    EXPECT_TRUE(services::token_missing(*kept));
    auto renewed = services::refresh_sign_in(*kept);
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error().message, "Your sign-in has expired.\nPlease log in again.");

    // The failed renewal and the save of another account keep its sealed secrets as they were.
    services::refresh_accounts_parallel({*kept});
    services::update_account(saved("bbbb", 0));
    EXPECT_EQ(services::load_accounts().accounts.at(0), *kept);
}
