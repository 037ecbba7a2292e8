/*
 * Tests the account store, a JSON file under the data folder holding saved sign-ins whose token
 * and refresh values are sealed by the platform's data protection. Each test gets its own
 * temporary data and key folders through environment variables set in the fixture. The tests cover
 * the exact file layout, loading damaged or foreign secrets and saving them back unchanged,
 * tolerant loading with a fallback to the older single-account file, and the order and selection
 * rules of store, update, select and remove. The last tests check that concurrent threads, a
 * second process and a writer killed mid-save neither lose accounts nor leave a store that fails
 * to load.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <optional>
#include <random>
#include <span>
#include <thread>

#include "platform/json.hpp"
#include "platform/process.hpp"
#include "platform/protect.hpp"
#include "services/accounts.hpp"
#include "saved_account_print.hpp"
#include "support/end_child.hpp"
#include "support/temp_dir.hpp"
#include "support/windows_build.hpp"

using namespace tolvan;
using services::SavedAccount;
namespace fs = std::filesystem;

namespace {

// Name, token and refresh all derive from the uuid, so a loaded account can be compared whole
// against a freshly built one.
SavedAccount account(const std::string& uuid, std::uint64_t expires = 1000) {
    return {"Player_" + uuid, uuid, "token-" + uuid, "refresh-" + uuid, expires};
}

// Keeps only the uuids in stored order, so tests can check order and membership without comparing
// secrets.
std::vector<std::string> uuids(const std::vector<SavedAccount>& accounts) {
    std::vector<std::string> out;
    for (const auto& a : accounts) out.push_back(a.uuid);
    return out;
}

// The data folder and the key folder of each test are its own.
class Accounts : public ::testing::Test {
protected:
    test::TempDir dir;
    // TOLVAN_HOME points the store at dir/data and XDG_DATA_HOME points the protection key at
    // dir/keys, so removing or swapping the key file touches only this test's folders.
    test::ScopedEnv home{"TOLVAN_HOME", (dir / "data").string()};
    test::ScopedEnv keys{"XDG_DATA_HOME", (dir / "keys").string()};

    fs::path store_file() const { return dir / "data" / "launcher" / "accounts.json"; }
    fs::path older_file() const { return dir / "data" / "launcher" / "account.json"; }
    // The save's scratch file; it must not remain after a save, and one test blocks it to make a
    // save fail.
    fs::path temp_file() const { return dir / "data" / "launcher" / "accounts.tmp"; }
    void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        test::write_all(path, text);
    }
    std::string store_text() const { return test::read_all(store_file()); }
};

// Members come in the order name, uuid, token, expires, refresh; expires is inserted as raw text
// so cases can pass negatives, fractions, strings or out-of-range numbers. Doubled braces are
// literal braces for fmt.
std::string account_json(const std::string& uuid, const std::string& expires = "1000") {
    return fmt::format(
        R"({{"name":"Player_{0}","uuid":"{0}","token":"token-{0}","expires":{1},"refresh":"refresh-{0}"}})", uuid,
        expires);
}

}  // namespace

TEST_F(Accounts, FileIsCompactInKeyOrderWithTheSecretsProtected) {
    // The largest 64-bit value and zero check that both ends of the expires range are written and
    // read back exactly; the second store leaves bb selected.
    services::store_account({"Alex", "aa", "game-token-1", "ms-refresh-1", 18446744073709551615u});
    services::store_account({"Sam", "bb", "game-token-2", "ms-refresh-2", 0});

    const std::string text = store_text();
    auto document = platform::parse_json(text);
    ASSERT_TRUE(document) << text;
    // Reads one account's sealed value from the parsed file, so the expected text can include
    // protected values that change with every save.
    auto stored = [&](int i, const char* key) { return (*document)["accounts"][i][key].get<std::string>(); };
    // The expected text has no whitespace, selected before accounts, and each account's members in
    // a fixed order.
    EXPECT_EQ(text,
              fmt::format(R"({{"selected":"bb","accounts":[)"
                          R"({{"name":"Alex","uuid":"aa","token":"{}","expires":18446744073709551615,"refresh":"{}"}},)"
                          R"({{"name":"Sam","uuid":"bb","token":"{}","expires":0,"refresh":"{}"}}]}})",
                          stored(0, "token"), stored(0, "refresh"), stored(1, "token"), stored(1, "refresh")));
    for (int i : {0, 1}) {
        for (const char* key : {"token", "refresh"}) {
            EXPECT_TRUE(platform::is_protected(stored(i, key)));
        }
    }
    EXPECT_EQ(text.find("game-token"), std::string::npos);
    EXPECT_EQ(text.find("ms-refresh"), std::string::npos);

    const auto store = services::load_accounts();
    EXPECT_EQ(store.selected, "bb");
    ASSERT_EQ(store.accounts.size(), 2u);
    EXPECT_EQ(store.accounts[0], (SavedAccount{"Alex", "aa", "game-token-1", "ms-refresh-1", 18446744073709551615u}));
    EXPECT_EQ(store.accounts[1], (SavedAccount{"Sam", "bb", "game-token-2", "ms-refresh-2", 0}));
    EXPECT_FALSE(fs::exists(temp_file()));
}

TEST_F(Accounts, ClearSecretsAreReadAsTheyStandAndProtectedByTheNextSave) {
    // The store holds clear token and refresh values, exactly as account_json writes them.
    write(store_file(), R"({"selected":"aa","accounts":[)" + account_json("aa") + "]}");
    auto loaded = services::load_accounts();
    ASSERT_EQ(loaded.accounts.size(), 1u);
    EXPECT_EQ(loaded.accounts[0], account("aa"));

    // Selecting the already selected account still rewrites the file, and that save seals the
    // clear values.
    services::select_account("aa");
    EXPECT_EQ(store_text().find("token-aa"), std::string::npos);
    EXPECT_EQ(services::load_accounts().accounts.at(0), account("aa"));
}

TEST_F(Accounts, ASecretThatCannotBeOpenedLeavesTheAccountWithoutIt) {
    if (test::windows_build()) GTEST_SKIP() << "it removes the Linux data protection's key file";
    services::store_account(account("aa"));
    services::store_account(account("bb"));
    // One value damaged by hand, then the whole key gone.
    std::string text = store_text();
    // The key with its quotes is 9 characters, so at is the first character of aa's sealed token,
    // the first token in the file.
    const auto at = text.find(R"("token":")") + 9;
    // Toggling one character between 0 and 1 damages only aa's token, leaving its refresh and all
    // of bb readable.
    text[at + 20] = text[at + 20] == '0' ? '1' : '0';
    test::write_all(store_file(), text);
    const std::string damaged_token = text.substr(at, text.find('"', at) - at);
    auto damaged = services::load_accounts();
    ASSERT_EQ(damaged.accounts.size(), 2u);
    EXPECT_EQ(damaged.accounts[0].token, "");
    // The unreadable value is kept in sealed_token so a later save can write it back unchanged.
    EXPECT_EQ(damaged.accounts[0].sealed_token, damaged_token);
    EXPECT_EQ(damaged.accounts[0].refresh, "refresh-aa");
    EXPECT_TRUE(services::token_missing(damaged.accounts[0]));
    EXPECT_EQ(damaged.accounts[1], account("bb"));
    EXPECT_FALSE(services::token_missing(damaged.accounts[1]));

    const fs::path key = platform::secret_key_path();
    const std::string key_bytes = test::read_all(key);
    fs::remove(key);
    // With no key nothing opens, yet the accounts, the selection and the sealed values still load.
    auto keyless = services::load_accounts();
    EXPECT_EQ(keyless.selected, "bb");
    ASSERT_EQ(keyless.accounts.size(), 2u);
    EXPECT_EQ(keyless.accounts[1].token, "");
    EXPECT_EQ(keyless.accounts[1].refresh, "");
    EXPECT_TRUE(platform::is_protected(keyless.accounts[1].sealed_refresh));
    EXPECT_FALSE(fs::exists(key));  // reading never makes a key
}

TEST_F(Accounts, SecretsThatCannotBeOpenedHereAreSavedBackAsTheyWere) {
    if (test::windows_build()) GTEST_SKIP() << "it removes the Linux data protection's key file";
    // Two environments with keys of their own share one data folder: each keeps the other's
    // sign-ins sealed as they were, and both are there again once the right key is back.
    services::store_account(account("aa"));
    services::store_account(account("bb"));
    const fs::path key = platform::secret_key_path();
    const std::string first_key = test::read_all(key);
    const auto sealed = [&](int i, const char* name) {
        return (*platform::parse_json(store_text()))["accounts"][i][name].get<std::string>();
    };
    const std::string aa_token = sealed(0, "token"), aa_refresh = sealed(0, "refresh");

    fs::remove(key);
    // With no key file this save makes a new key; aa and bb can't be opened with it, so their
    // sealed values must be written back unchanged, as the next two checks confirm.
    services::store_account(account("cc"));  // sealed with a new key
    services::select_account("aa");
    EXPECT_EQ(sealed(0, "token"), aa_token);
    EXPECT_EQ(sealed(0, "refresh"), aa_refresh);
    const std::string second_key = test::read_all(key);
    ASSERT_NE(second_key, first_key);
    EXPECT_EQ(services::load_accounts().accounts.at(2), account("cc"));

    // With the first key restored, aa and bb open again, while cc, sealed under the second key,
    // does not.
    test::write_all(key, first_key);
    services::store_account(account("dd"));
    auto back = services::load_accounts();
    ASSERT_EQ(uuids(back.accounts), (std::vector<std::string>{"aa", "bb", "cc", "dd"}));
    EXPECT_EQ(back.accounts[0], account("aa"));
    EXPECT_EQ(back.accounts[1], account("bb"));
    EXPECT_TRUE(services::token_missing(back.accounts[2]));

    // The second key opens cc again, which shows that the save under the first key kept cc's
    // sealed value.
    test::write_all(key, second_key);
    EXPECT_EQ(services::load_accounts().accounts.at(2), account("cc"));
}

TEST_F(Accounts, LoadReadsWhatItCanAndFallsBackOnlyWhenTheStoreIsNoJson) {
    // Each case gives the store text or none, plus the selection and uuids loading should produce;
    // the older file always holds account old.
    struct Case {
        const char* what;
        std::optional<std::string> store;
        std::string selected;
        std::vector<std::string> ids;
    };
    const std::string older = account_json("old");
    // Only the first four cases are not JSON and fall back to the older file; the rest parse, so
    // the older file is ignored even when they yield nothing.
    const std::vector<Case> cases = {
        {"no store", std::nullopt, "old", {"old"}},
        {"not JSON", "{\"selected\":", "old", {"old"}},
        {"text after the value", "{} x", "old", {"old"}},
        {"not UTF-8", "{\"selected\":\"\xff\",\"accounts\":[]}", "old", {"old"}},
        {"no accounts array", R"({"selected":"zz","accounts":{}})", "zz", {}},
        {"not an object", "[1,2]", "", {}},
        {"selected not a string", R"({"selected":5,"accounts":[)" + account_json("aa") + "]}", "", {"aa"}},
        {"expires of every other kind",
         R"({"selected":"ok","accounts":[)" + account_json("neg", "-1") + "," + account_json("frac", "1.5") + "," +
             account_json("text", "\"123\"") + "," + account_json("exp", "1e3") + "," +
             account_json("big", "18446744073709551616") + "," + account_json("ok", "18446744073709551615") + "]}",
         "ok",
         {"ok"}},
        {"members missing or of another kind",
         R"({"selected":"","accounts":[7,null,{"name":"n","uuid":"u","token":"t","expires":1},)"
         R"({"name":1,"uuid":"u","token":"t","expires":1,"refresh":"r"},)"
         R"({"name":"n","uuid":"kept","token":"t","expires":1,"refresh":"r","extra":true}]})",
         "",
         {"kept"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The store is removed and the older file rewritten before each case, so cases don't see
        // each other's files.
        fs::remove(store_file());
        if (c.store) write(store_file(), *c.store);
        write(older_file(), older);
        const auto store = services::load_accounts();
        EXPECT_EQ(store.selected, c.selected);
        EXPECT_EQ(uuids(store.accounts), c.ids);
        // An account is offered exactly when loading found any.
        EXPECT_EQ(services::current_account().has_value(), !c.ids.empty());
    }
    // Loading never writes: the older file stays until the next save.
    EXPECT_TRUE(fs::exists(older_file()));
}

TEST_F(Accounts, TheOlderFileIsOfferedUntilTheFirstSaveDeletesIt) {
    // Until the store exists, the older file's account is offered; the first save carries it into
    // the store ahead of the new account and deletes the older file.
    write(older_file(), account_json("old"));
    EXPECT_EQ(services::current_account(), account("old"));
    EXPECT_FALSE(fs::exists(store_file()));

    services::store_account(account("new"));
    EXPECT_FALSE(fs::exists(older_file()));
    const auto store = services::load_accounts();
    EXPECT_EQ(store.selected, "new");
    EXPECT_EQ(uuids(store.accounts), (std::vector<std::string>{"old", "new"}));
}

TEST_F(Accounts, AFailedWriteKeepsTheStoreButStillDeletesTheOlderFile) {
    services::store_account(account("aa"));
    const std::string before = store_text();
    write(older_file(), account_json("old"));
    // A directory at the scratch path makes writing it fail.
    fs::create_directories(temp_file());  // accounts.tmp can't be written
    services::store_account(account("bb"));
    EXPECT_EQ(store_text(), before);
    EXPECT_FALSE(fs::exists(older_file()));
}

TEST_F(Accounts, SavingNoAccountsDeletesBothFilesAndWritesNothing) {
    services::store_account(account("aa"));
    write(older_file(), account_json("old"));
    // An empty list deletes the store instead of writing an empty one.
    services::save_accounts("aa", {});
    EXPECT_FALSE(fs::exists(store_file()));
    EXPECT_FALSE(fs::exists(older_file()));
    EXPECT_FALSE(fs::exists(temp_file()));
    EXPECT_EQ(services::current_account(), std::nullopt);
}

TEST_F(Accounts, StoreAndUpdateReplaceInPlaceAndKeepOrMoveTheSelection) {
    services::store_account(account("aa"));
    services::store_account(account("bb"));
    services::store_account(account("cc"));
    // An existing uuid is replaced in its position rather than appended, and store also selects
    // it.
    services::store_account(account("aa", 5));  // replaced in place, and selected
    auto store = services::load_accounts();
    EXPECT_EQ(store.selected, "aa");
    EXPECT_EQ(uuids(store.accounts), (std::vector<std::string>{"aa", "bb", "cc"}));
    EXPECT_EQ(store.accounts[0].expires, 5u);

    // Unlike store, update leaves the selection alone when the selection names an existing
    // account.
    services::update_account(account("bb", 7));  // the selection stays
    services::update_account(account("dd"));     // appended, the selection still stays
    store = services::load_accounts();
    EXPECT_EQ(store.selected, "aa");
    EXPECT_EQ(uuids(store.accounts), (std::vector<std::string>{"aa", "bb", "cc", "dd"}));
    EXPECT_EQ(store.accounts[1].expires, 7u);

    services::save_accounts("gone", store.accounts);           // a selection that names no account...
    EXPECT_EQ(services::current_account(), account("aa", 5));  // ...offers the first
    services::update_account(account("cc", 9));                // ...and the updated one takes it
    EXPECT_EQ(services::load_accounts().selected, "cc");
}

TEST_F(Accounts, SelectAndRemove) {
    for (const char* id : {"aa", "bb", "cc"}) services::store_account(account(id));
    services::select_account("bb");
    EXPECT_EQ(services::current_account(), account("bb"));

    // Every save seals afresh, so an unchanged text means nothing was written.
    const std::string before = store_text();
    services::select_account("zz");
    EXPECT_EQ(store_text(), before);

    services::remove_account("bb");  // the selected one: the first remaining takes over
    auto store = services::load_accounts();
    EXPECT_EQ(store.selected, "aa");
    EXPECT_EQ(uuids(store.accounts), (std::vector<std::string>{"aa", "cc"}));

    services::save_accounts("gone", store.accounts);
    services::remove_account("zz");  // no such account: rewritten with the selection repaired
    EXPECT_EQ(services::load_accounts().selected, "aa");
    services::remove_account("cc");
    EXPECT_EQ(services::load_accounts().selected, "aa");

    write(older_file(), account_json("old"));
    // Removing the last account deletes the store and any older file, leaving nothing to offer.
    services::remove_account("aa");
    EXPECT_FALSE(fs::exists(store_file()));
    EXPECT_FALSE(fs::exists(older_file()));
    EXPECT_EQ(services::current_account(), std::nullopt);
}

TEST_F(Accounts, ThreadsChangingTheStoreAtTheSameTimeLoseNothing) {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int k = 0; k < 10; ++k) services::update_account(account(fmt::format("t{}-{}", t, k)));
        });
    }
    // Clearing the vector joins every jthread, so all 8 * 10 = 80 updates finish before the count
    // is checked.
    threads.clear();
    EXPECT_EQ(services::load_accounts().accounts.size(), 80u);
}

TEST_F(Accounts, AnotherProcessChangingTheStoreAtTheSameTimeLosesNothing) {
    constexpr int count = 60;
    // A helper program updates the same store while this process does; the checks below expect
    // child0 to child59 from it.
    auto child = platform::spawn(TOLVAN_TEST_PROGRAM_DIR "/account_store_loop" TOLVAN_TEST_PROGRAM_SUFFIX,
                                 {"child", std::to_string(count)});
    ASSERT_TRUE(child) << child.error();
    for (int k = 0; k < count; ++k) services::update_account(account(fmt::format("parent{}", k)));
    ASSERT_EQ(child->wait(), 0);

    const auto store = services::load_accounts();
    EXPECT_EQ(store.accounts.size(), 2u * count);
    for (const char* side : {"parent", "child"}) {
        for (int k = 0; k < count; ++k) {
            const std::string uuid = fmt::format("{}{}", side, k);
            // Finds each uuid through the member projection, then compares the whole account.
            auto found = std::ranges::find(store.accounts, uuid, &SavedAccount::uuid);
            ASSERT_NE(found, store.accounts.end()) << uuid << " was lost";
            EXPECT_EQ(*found, account(uuid));
        }
    }
}

TEST_F(Accounts, AWriterKilledAtAnyMomentLeavesAStoreThatLoads) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_us(0, 30000);
    platform::SpawnOptions options;
    options.pipe_output = true;
    for (int run = 0; run < 20; ++run) {
        auto child = platform::spawn(TOLVAN_TEST_PROGRAM_DIR "/account_store_writer" TOLVAN_TEST_PROGRAM_SUFFIX, {},
                                     options);
        ASSERT_TRUE(child) << child.error();
        {
            platform::PipeReader out(child->take_output_fd());
            // Reads exactly six bytes, looping because a pipe read may return fewer; the 0 to 30
            // ms delay then puts the kill at some point in later saves.
            char ready[6] = {};
            std::size_t got = 0;
            while (got < sizeof ready) {
                auto n = out.read(std::span(ready + got, sizeof ready - got));
                ASSERT_TRUE(n && *n > 0);
                got += *n;
            }
        }  // the first round is on disk
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        const int ended = test::end_abruptly(*child);
        ASSERT_EQ(child->wait(), ended);

        // The store must parse whatever moment the kill hit, so a save never leaves a partly
        // written file.
        ASSERT_TRUE(services::read_json_file(store_file())) << "run " << run;
        const auto store = services::load_accounts();
        // Each round holds 16 accounts with k as 32 hex digits; token and refresh embed k and
        // expires, so values mixed from different rounds fail the checks.
        ASSERT_EQ(store.accounts.size(), 16u) << "run " << run;
        for (std::size_t k = 0; k < store.accounts.size(); ++k) {
            const auto& a = store.accounts[k];
            EXPECT_EQ(a.uuid, fmt::format("{:032x}", k));
            EXPECT_EQ(a.token, fmt::format("token-{}-{}-{}", k, a.expires, std::string(1500, 'p')));
            EXPECT_EQ(a.refresh, fmt::format("refresh-{}-{}", k, a.expires));
        }
    }
}
