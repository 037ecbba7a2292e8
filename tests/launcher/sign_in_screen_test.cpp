/*
 * Tests for the launcher's sign-in card and its bottom bar. Each test builds a Launcher state
 * through the LauncherTest fixture with signed_in or on_card, shows it, and then either checks
 * bounds, pixel colours and text runs, or clicks element ids and reads the view's state back.
 * Looping tests remove the window and run the app until idle before the next case. Tests that talk
 * to the sign-in peer create a MicrosoftPeer, whose answers can be set per endpoint and whose
 * requests are counted. Saved accounts go through services::save_accounts and load_accounts, so
 * the stored selection and the accounts file can be checked after clicks.
 */
#include <gtest/gtest.h>

#include <memory>

#include "../ui/gate.hpp"
#include "launcher/device_window.hpp"
#include "launcher/game_start.hpp"
#include "launcher/sign_in_screen.hpp"
#include "launcher_fixture.hpp"
#include "peers/microsoft.hpp"
#include "platform/os.hpp"
#include "ui/executor.hpp"

using namespace tolvan;
using namespace std::chrono_literals;
using launcher::Launcher;
using launcher::PlayButtonKind;
using launcher::SignInState;
using peers::MicrosoftPeer;
using Endpoint = peers::MicrosoftPeer::Endpoint;

namespace {

// Every text run inside the element, in drawing order.
void collect_texts(const ui::Element& e, std::vector<std::string>& out) {
    // This is a pre-order walk: a Text element's own run is added before any runs in its children,
    // and containers add nothing themselves, so the list follows tree order.
    if (e.kind() == ui::Element::Kind::Text) out.push_back(e.text());
    for (const ui::Element& c : e.children()) collect_texts(c, out);
}

std::vector<std::string> texts(const ui::Element& e) {
    std::vector<std::string> out;
    collect_texts(e, out);
    return out;
}

// True only when some run in the whole window tree equals text exactly; a run that merely contains
// text does not count.
bool shows(const ui::Window& w, const std::string& text) {
    return std::ranges::count(texts(*w.tree()), text) > 0;
}

// Fixture for the sign-in card and the bar. Its element paths are fixed child indices, so any
// change to the root's layout order breaks card() and info_column() first.
class SignInScreen : public test::LauncherTest {
protected:
    // The card: the root's second child holds it.
    const ui::Element& card() const { return window().tree()->children().at(1).children().at(0); }

    // Starts from the fixture's signed-in launcher with the given account and then overwrites only
    // the sign-in state, so the card of any state can be drawn with or without an account.
    Launcher on_card(SignInState state, std::optional<services::SavedAccount> account = std::nullopt) {
        Launcher l = signed_in(std::move(account));
        l.sign_in.state = state;
        return l;
    }

    void save(const std::vector<services::SavedAccount>& accounts, std::size_t selected = 0) {
        // The account at index selected becomes the saved choice. .at throws for an out-of-range
        // index, so an empty list fails the test instead of saving nothing.
        services::save_accounts(accounts.at(selected).uuid, accounts);
    }

    // A sign-in or renewal starts a skin load when it succeeds; it ends before the test does.
    void wait_for_skin(const ui::View<Launcher>& view) {
        // In these tests the load ends with the status "No skin to show". Waiting for that status
        // keeps the load from outliving the test.
        EXPECT_TRUE(wait_for([&] { return view.read().preview.skin_status == "No skin to show"; }));
    }

    // The bar's info column, inside the box that keeps it to the bar's last third.
    const ui::Element& info_column() const {
        // The bar is the root's third child, its fourth child is the box, and the box's only
        // checked child is the column.
        return window().tree()->children().at(2).children().at(3).children().at(0);
    }

    // Chebyshev distance: the largest difference in any one channel. A bound of 3 lets each of r,
    // g and b be off by at most 3.
    int distance(ui::Color a, ui::Color b) const {
        return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    }
};

}  // namespace

TEST_F(SignInScreen, TheBarSplitsTheWidthInThirds) {
    Launcher l = signed_in();
    l.play.status = "Tolvan 1.0 is ready";
    show(std::move(l));
    // At the default width the third M is 291. The play button starts at M + 4 = 295 and is M
    // wide, the community button sits at x 4, and the info column ends at 3 M + 4 = 877.
    EXPECT_EQ(window().bounds_of("play"), (ui::Bounds{295, 481, 291, 51}));
    EXPECT_EQ(window().bounds_of("discord"), (ui::Bounds{4, 481, 51, 51}));
    // The info column: as wide as its content, its right edge at 3 M + 4, its items centred under
    // each other.
    const ui::Bounds column = info_column().result().bounds;
    EXPECT_FLOAT_EQ(column.x + column.width, 877);
    EXPECT_FLOAT_EQ(column.y, 481);
    EXPECT_LT(column.width, 150);
    const ui::Bounds user = *window().bounds_of("switch-user");
    // Centres are compared: the middle of the switch-user link must equal the middle of the
    // column.
    EXPECT_FLOAT_EQ(user.x + user.width / 2, column.x + column.width / 2);
    EXPECT_TRUE(shows(window(), "Welcome, Alex!"));
    EXPECT_TRUE(shows(window(), "Tolvan 1.0 is ready"));
}

TEST_F(SignInScreen, TheMainButtonIsDrawnDisabledWhenItHasNothingToDoOrIsBusy) {
    struct Case {
        PlayButtonKind kind;
        bool busy;
        bool enabled;
    };
    // Two disabled faces, for nothing to do and for play while busy, and one enabled face, for
    // download while idle.
    for (const Case& c : {Case{PlayButtonKind::none, false, false}, Case{PlayButtonKind::play, true, false},
                          Case{PlayButtonKind::download, false, true}}) {
        Launcher l = signed_in(std::nullopt);
        l.play.kind = c.kind;
        l.play.busy = c.busy;
        show(std::move(l));
        const ui::Bounds play = *window().bounds_of("play");
        // The sample point, 3 pixels in from the top-left corner, reads the button's face. It is
        // compared with the first entry of the matching colour table, within 3 per channel.
        const ui::Color face = window().pixel(int(play.x) + 3, int(play.y) + 3);
        const std::uint32_t expected = c.enabled ? launcher::ACCENT[0] : launcher::DISABLED[0];
        EXPECT_LE(distance(face, ui::rgb(expected)), 3) << int(c.kind) << " busy " << c.busy;
        // Its click reaches the handler whatever it shows; the handler ignores what it can't serve.
        EXPECT_FALSE(window().find("play")->listeners_if_any()->click.empty());
        // With no account the bar greets a guest, whatever the button shows.
        EXPECT_TRUE(shows(window(), "Welcome, guest! Please log in."));
        window().remove();
        app->run_until_idle();
    }
}

TEST_F(SignInScreen, TheCardsHeightFollowsItsState) {
    struct Case {
        SignInState state;
        bool list_open;
        float height;
        std::vector<const char*> ids;
    };
    // Heights grow with the content of each state. Offered with the list open is the tallest, 326,
    // and its list shows rows account-0 to account-4.
    const Case cases[] = {{SignInState::needed, false, 184, {"microsoft"}},
                          {SignInState::signing_in, false, 206, {"microsoft"}},
                          {SignInState::failed, false, 227, {"microsoft"}},
                          {SignInState::offered, false, 273, {"existing-user", "existing-play", "existing-out"}},
                          {SignInState::offered, true, 326, {"account-0", "account-4"}}};
    for (const Case& c : cases) {
        Launcher l = on_card(c.state, test::account_named("Alex"));
        // Five listed accounts, "Pa" to "Pe" with ids 'a' to 'e' ('f' excluded), give rows
        // account-0 to account-4, so account-5 must never exist.
        for (char id = 'a'; id < 'f'; ++id)
            l.sign_in.accounts.push_back(test::account_named(fmt::format("P{}", id), id));
        l.sign_in.account_list_open = c.list_open;
        show(std::move(l));
        const ui::Bounds b = card().result().bounds;
        // The card is 380 wide and centred in the 536-pixel height, rounded down. For example,
        // needed gives (536 - 184) / 2 = 176, and failed gives (536 - 227) / 2 = 154.5, so 154.
        EXPECT_EQ(b, (ui::Bounds{251, std::floor((536 - c.height) / 2), 380, c.height})) << c.height;
        for (const char* id : c.ids) EXPECT_TRUE(window().find(id)) << id;
        if (c.list_open) {
            // The card's last child is the open account list, held to 112 pixels tall with five
            // rows.
            EXPECT_FLOAT_EQ(window().tree()->children().at(1).children().at(0).children().back().result().bounds.height,
                            112);
            EXPECT_FALSE(window().find("account-5"));
        }
        window().remove();
        app->run_until_idle();
    }
}

TEST_F(SignInScreen, TheCardShowsTheTextsAndTheMicrosoftButtonOfEachState) {
    using Texts = std::vector<std::string>;
    const Texts heading = {"Tolvan Launcher", "Sign in to play Tolvan"};
    struct Case {
        SignInState state;
        Texts texts;  // after the heading
        float button_top;
        std::uint32_t button_face;
    };
    // The Microsoft button moves down as the text above it grows: 134 for needed and signing_in,
    // 177 with the two failure lines, and 223 for the offered block. Its face is disabled only
    // while signing in.
    const Case cases[] = {
        {SignInState::needed, {"Microsoft Login"}, 134, launcher::ACCENT[0]},
        {SignInState::signing_in, {"Microsoft Login"}, 134, launcher::DISABLED[0]},
        {SignInState::failed,
         {"Sorry, but we couldn't connect to our servers.", "Please make sure that you are online.", "Microsoft Login"},
         177,
         launcher::ACCENT[0]},
        {SignInState::offered,
         {"You're already logged in as Steve.", "You may use this account and skip authentication.", "Existing User:",
          "Steve", "Play", "Log Out", "Alternatively, log in with a new account below:", "Microsoft Login"},
         223,
         launcher::PLAIN[0]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state));
        show(on_card(c.state));  // no account: the offered state names "Steve"
        Texts expected = heading;
        expected.insert(expected.end(), c.texts.begin(), c.texts.end());
        // The card's runs must match the heading followed by the case's texts, exactly and in
        // order, with nothing else in between.
        EXPECT_EQ(texts(card()), expected);
        const ui::Bounds box = card().result().bounds;
        // The button sits 20 in from the card's left edge and button_top below its top, each
        // inside the 1-pixel border, and is 340 by 26. For failed, for example, y = box.y + 1 +
        // 177.
        const ui::Bounds button = *window().bounds_of("microsoft");
        EXPECT_EQ(button, (ui::Bounds{box.x + 1 + 20, box.y + 1 + c.button_top, 340, 26}));  // inside its border
        const ui::Color face = window().pixel(int(button.x) + 3, int(button.y) + 3);
        EXPECT_LE(distance(face, ui::rgb(c.button_face)), 3);
        window().remove();
        app->run_until_idle();
    }
}

TEST_F(SignInScreen, WhileSigningInTheCardShowsAStillProgressTrack) {
    show(on_card(SignInState::signing_in));
    // The track at (20, 166) inside the card's border, 340 x 12; its fill the first 120 pixels.
    const ui::Bounds box = card().result().bounds;
    // Both coordinates add the card's 1-pixel border, the track's 20/166 offset and one more pixel
    // into the track.
    const int left = int(box.x) + 1 + 20 + 1, top = int(box.y) + 1 + 166 + 1;
    const ui::Color fill = window().pixel(left + 2, top + 1);
    // The first fill sample is checked loosely against the fill colour. The sample at 118 must
    // then match that first sample within 2, so the fill runs evenly up to its 120-pixel end.
    EXPECT_LE(distance(fill, ui::rgb(0xF26A30)), 12);
    EXPECT_LE(distance(window().pixel(left + 118, top + 1), fill), 2);
    // Pixel 121 is just past the fill and pixel 300 is deep in the empty part; both must be
    // exactly the track's empty colour.
    EXPECT_EQ(window().pixel(left + 121, top + 1), ui::rgb(0x090807));
    EXPECT_EQ(window().pixel(left + 300, top + 5), ui::rgb(0x090807));
    // Advancing app time by two seconds leaves the boundary pixel unchanged.
    app->advance(2s);
    EXPECT_EQ(window().pixel(left + 121, top + 1), ui::rgb(0x090807));  // it does not move
}

TEST_F(SignInScreen, AFailedSignInShowsAtMostTwoLinesOfItsMessage) {
    struct Case {
        std::string message;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
    // An empty error falls back to the two fixed lines. A message with a CRLF and then an LF break
    // shows its first two lines, each without '\r', and its third line not at all.
    const Case cases[] = {
        {"", {"Sorry, but we couldn't connect to our servers.", "Please make sure that you are online."}, {}},
        {"Your sign-in has expired.\r\nPlease log in again.\nThird line",
         {"Your sign-in has expired.", "Please log in again."},
         {"Third line"}},
    };
    for (const Case& c : cases) {
        Launcher l = on_card(SignInState::failed);
        l.sign_in.error = c.message;
        show(std::move(l));
        const auto shown = texts(card());
        // Each shown line must appear exactly once, so a line drawn twice also fails.
        for (const std::string& line : c.shown) EXPECT_EQ(std::ranges::count(shown, line), 1) << line;
        for (const std::string& line : c.hidden) EXPECT_EQ(std::ranges::count(shown, line), 0) << line;
        window().remove();
        app->run_until_idle();
    }
}

TEST_F(SignInScreen, TheAccountListMarksTheCurrentAccountAndSelectsAnother) {
    const std::vector<services::SavedAccount> saved = {test::account_named("Alex", 'a'),
                                                       test::account_named("Steve", 'b')};
    save(saved);
    // Alex, index 0 and the saved selection, is the current account on offer, and the card's list
    // is filled from what was stored.
    Launcher l = on_card(SignInState::offered, saved[0]);
    l.sign_in.accounts = services::load_accounts().accounts;
    auto view = show(std::move(l));
    // The list starts closed; clicking existing-user opens it.
    EXPECT_FALSE(window().find("account-0"));
    ASSERT_TRUE(window().click("existing-user"));
    app->run_until_idle();
    ASSERT_TRUE(view.read().sign_in.account_list_open);
    // The row of the current account, index 0, has its own colour, and the other rows use the
    // plain text colour.
    EXPECT_EQ(window().find("account-0")->look().text_color_, test::pixel_color(0xD34516));
    EXPECT_EQ(window().find("account-1")->look().text_color_, test::pixel_color(launcher::TEXT_COLOR));
    // The list lies over the Microsoft button: the row takes the click.
    ASSERT_TRUE(window().click("account-1"));
    app->run_until_idle();
    // Choosing row 1 makes Steve the account, closes the list, keeps the offered state and stores
    // Steve's uuid as the saved selection. The card's text then names him.
    EXPECT_EQ(view.read().account->name, "Steve");
    EXPECT_FALSE(view.read().sign_in.account_list_open);
    EXPECT_EQ(view.read().sign_in.state, SignInState::offered);
    EXPECT_EQ(services::load_accounts().selected, saved[1].uuid);
    EXPECT_TRUE(shows(window(), "You're already logged in as Steve."));
}

TEST_F(SignInScreen, LoggingOutTheLastAccountLeavesNothingToOffer) {
    const std::vector<services::SavedAccount> saved = {test::account_named("Alex", 'a'),
                                                       test::account_named("Steve", 'b')};
    // Steve, at index 1, is both selected and current. The first log-out leaves Alex on offer.
    save(saved, 1);
    Launcher l = on_card(SignInState::offered, saved[1]);
    l.sign_in.accounts = saved;
    auto view = show(std::move(l));
    ASSERT_TRUE(window().click("existing-out"));
    app->run_until_idle();
    EXPECT_EQ(view.read().sign_in.state, SignInState::offered);
    EXPECT_EQ(view.read().account->name, "Alex");
    EXPECT_EQ(view.read().sign_in.accounts.size(), 1u);
    // Logging out the last account empties the list, drops back to needed and deletes the accounts
    // file. The Microsoft button is then the only way in.
    ASSERT_TRUE(window().click("existing-out"));
    app->run_until_idle();
    EXPECT_EQ(view.read().sign_in.state, SignInState::needed);
    EXPECT_FALSE(view.read().account);
    EXPECT_TRUE(view.read().sign_in.accounts.empty());
    EXPECT_FALSE(std::filesystem::exists(services::accounts_file_path()));
    EXPECT_TRUE(window().find("microsoft"));
}

TEST_F(SignInScreen, SwitchUserReturnsToTheCardWithoutSigningOut) {
    for (const bool with_account : {true, false}) {
        auto view = show(signed_in(with_account ? std::optional(test::account_named("Alex")) : std::nullopt));
        ASSERT_TRUE(window().click("switch-user"));
        app->run_until_idle();
        // Switching user keeps the account, so with one the card offers it and without one it asks
        // for a sign-in.
        EXPECT_EQ(view.read().sign_in.state, with_account ? SignInState::offered : SignInState::needed);
        EXPECT_EQ(view.read().account.has_value(), with_account);
        window().remove();
        app->run_until_idle();
    }
}

TEST_F(SignInScreen, PlayingWithAFreshSavedAccountGoesStraightIn) {
    // A token that ends an hour from now is used as it is.
    Launcher l = on_card(SignInState::offered, test::account_named("Alex", 'a', platform::unix_now() + 3600));
    auto view = show(std::move(l));
    ASSERT_TRUE(window().click("existing-play"));
    app->run_until_idle();
    EXPECT_EQ(view.read().sign_in.state, SignInState::signed_in);
    EXPECT_EQ(view.read().account->name, "Alex");
    // No renewal, no skin load and no new play state here.
    EXPECT_FALSE(view.read().preview.skin_profile);
    EXPECT_EQ(view.read().play.label, "Loading...");
    // A single window means no login window was opened.
    EXPECT_EQ(app->windows().size(), 1u);
}

TEST_F(SignInScreen, PlayingWithAnEndingTokenRenewsItWithoutAWindow) {
    for (const bool token_lost : {false, true}) {
        SCOPED_TRACE(token_lost ? "a token that could not be opened" : "a token ending in 30 s");
        MicrosoftPeer microsoft;
        // There are two cases that need renewal: a token ending in 30 seconds, or a token ending
        // in an hour whose text has been cleared.
        services::SavedAccount saved =
            test::account_named("Alex", 'a', platform::unix_now() + (token_lost ? 3600 : 30));
        saved.refresh = "RT-" + saved.uuid;
        if (token_lost) saved.token.clear();
        save({saved});
        auto view = show(on_card(SignInState::offered, saved));
        ASSERT_TRUE(window().click("existing-play"));
        app->run_until_idle();
        // Right after the click the card is signing in and the account is cleared until the
        // renewal answers.
        EXPECT_EQ(view.read().sign_in.state, SignInState::signing_in);
        EXPECT_FALSE(view.read().account);
        ASSERT_TRUE(wait_for([&] { return view.read().sign_in.state != SignInState::signing_in; }));
        EXPECT_EQ(view.read().sign_in.state, SignInState::signed_in);
        // The renewed account holds the token and the name from the peer, not the saved ones. It
        // becomes the stored current account, and the card's list matches the stored list.
        EXPECT_EQ(view.read().account->token, "GT-" + saved.uuid);
        EXPECT_EQ(view.read().account->name, "Player_aaaaaa");
        EXPECT_EQ(services::current_account(), view.read().account);
        EXPECT_EQ(view.read().sign_in.accounts, services::load_accounts().accounts);
        EXPECT_EQ(view.read().play.status, "No game release published yet");
        // The device flow never started: renewal alone produced the account.
        EXPECT_EQ(microsoft.count(Endpoint::devicecode), 0u);
        EXPECT_EQ(app->windows().size(), 1u);
        wait_for_skin(view);
        window().remove();
        app->run_until_idle();
    }
}

TEST_F(SignInScreen, AFailedRenewalShowsItsMessageAndTheMicrosoftButtonStartsAfresh) {
    MicrosoftPeer microsoft;
    microsoft.always(Endpoint::devicecode, {500, "{}"});
    // An expiry at unix time 10 is long past.
    auto view = show(on_card(SignInState::offered, test::account_named("Alex", 'a', 10)));
    ASSERT_TRUE(window().click("existing-play"));
    ASSERT_TRUE(wait_for([&] { return view.read().sign_in.state != SignInState::signing_in; }));
    EXPECT_EQ(view.read().sign_in.state, SignInState::failed);
    EXPECT_EQ(view.read().sign_in.error, "Your sign-in has expired.\nPlease log in again.");
    EXPECT_FALSE(view.read().account);
    EXPECT_TRUE(shows(window(), "Your sign-in has expired."));
    EXPECT_TRUE(view.read().log.lines.empty());  // sign-in failures are shown, not logged

    // The Microsoft button then starts a device sign-in of its own. The peer's 500 on devicecode
    // is that sign-in's only devicecode call, and it gives the app-registration message.
    ASSERT_TRUE(window().click("microsoft"));
    app->run_until_idle();
    EXPECT_EQ(view.read().sign_in.state, SignInState::signing_in);
    ASSERT_TRUE(wait_for([&] { return view.read().sign_in.state != SignInState::signing_in; }));
    EXPECT_EQ(microsoft.count(Endpoint::devicecode), 1u);
    EXPECT_EQ(view.read().sign_in.error, "Microsoft refused to start the sign-in.\nCheck the app registration.");
}

TEST_F(SignInScreen, ADeviceSignInShowsTheCodeInItsOwnWindowAndClosesItWhenDone) {
    MicrosoftPeer microsoft;
    auto view = show(on_card(SignInState::needed));
    ASSERT_TRUE(window().click("microsoft"));
    ASSERT_TRUE(wait_for([&] { return app->windows().size() == 2; }));
    const ui::Window& login = *app->window(app->windows()[1].id());
    EXPECT_EQ(login.options().title, "Microsoft Login");
    // The login window's root entity holds the Device value carrying the code and the page handed
    // out by the peer.
    auto device = std::dynamic_pointer_cast<ui::Entity<launcher::Device>>(login.root_view().entity());
    ASSERT_TRUE(device);
    EXPECT_EQ(device->value.user_code, "ABCD-EFGH");
    EXPECT_EQ(device->value.page, "https://www.microsoft.com/link");
    // A second click while signing in is ignored.
    ASSERT_TRUE(window().click("microsoft"));

    ASSERT_TRUE(wait_for([&] { return view.read().sign_in.state == SignInState::signed_in; }));
    // Once signed in the login window is gone. devicecode was hit once in all, so the second click
    // started nothing, and the new account is the peer's device player, whose skin is then loaded.
    EXPECT_EQ(app->windows().size(), 1u);
    EXPECT_EQ(microsoft.count(Endpoint::devicecode), 1u);
    EXPECT_EQ(view.read().account->uuid, MicrosoftPeer::device_player);
    EXPECT_EQ(services::current_account(), view.read().account);
    EXPECT_EQ(view.read().preview.skin_profile, std::string(MicrosoftPeer::device_player));
    EXPECT_EQ(view.read().play.status, "No game release published yet");
    wait_for_skin(view);
}

TEST_F(SignInScreen, WhatThePeerSendsIsDrawnCutHoweverLongItIs) {
    // A profile answer may be up to 10 MiB, and any name in it is taken.
    MicrosoftPeer microsoft;
    std::string name;
    while (name.size() < 1'000'000) name += "Name_";
    microsoft.always(Endpoint::profile,
                     {200, fmt::format(R"({{"id":"{}","name":"{}"}})", MicrosoftPeer::device_player, name)});
    auto view = show(on_card(SignInState::needed));
    ASSERT_TRUE(window().click("microsoft"));
    ASSERT_TRUE(wait_for([&] { return view.read().sign_in.state == SignInState::signed_in; }));
    app->run_until_idle();
    EXPECT_EQ(view.read().account->name, name);  // kept whole: it is the game's to use
    // In this greeting the bar shows the name's first 13 characters followed by "...".
    EXPECT_TRUE(shows(window(), "Welcome, Name_Name_Nam...!"));
    wait_for_skin(view);

    // A refusal whose description takes a megabyte shows as much of it as its box can.
    const std::string description(1'000'000, 'd');
    microsoft.always(Endpoint::devicecode,
                     {400, fmt::format(R"({{"error":"invalid_client","error_description":"{}"}})", description)});
    // Returns the card to needed so the Microsoft button can start another sign-in.
    view.update([](Launcher& l, ui::Context& cx) {
        l.sign_in.state = SignInState::needed;
        cx.notify();
    });
    app->run_until_idle();
    ASSERT_TRUE(window().click("microsoft"));
    ASSERT_TRUE(wait_for([&] { return view.read().sign_in.state == SignInState::failed; }));
    app->run_until_idle();
    // The stored error keeps the whole description after the fixed first line.
    EXPECT_EQ(view.read().sign_in.error, "Microsoft refused to start the sign-in.\n" + description);
    const auto shown = texts(card());
    EXPECT_EQ(std::ranges::count(shown, "Microsoft refused to start the sign-in."), 1);
    // The description shows as a single run of exactly 200 'd' characters.
    EXPECT_EQ(std::ranges::count(shown, std::string(200, 'd')), 1);
}

TEST_F(SignInScreen, CancellingTheLoginWindowEndsTheSignInQuietly) {
    for (const bool close_box : {false, true}) {
        for (const bool with_account : {true, false}) {
            SCOPED_TRACE(fmt::format("close box {}, account {}", close_box, with_account));
            MicrosoftPeer microsoft;
            // token always answers authorization_pending, so the poll keeps waiting until the
            // window is cancelled.
            microsoft.always(Endpoint::token, {400, R"({"error":"authorization_pending"})"});
            auto view = show(on_card(with_account ? SignInState::offered : SignInState::needed,
                                     with_account ? std::optional(test::account_named("Alex")) : std::nullopt));
            ASSERT_TRUE(window().click("microsoft"));
            ASSERT_TRUE(wait_for([&] { return app->windows().size() == 2; }));
            ui::Window& login = *app->window(app->windows()[1].id());
            // There are two ways out: the window's close box or its cancel button.
            if (close_box) login.request_close();
            else ASSERT_TRUE(login.click("cancel"));
            ASSERT_TRUE(wait_for([&] { return view.read().sign_in.state != SignInState::signing_in; }, 5s));
            // The card returns to its starting state, offered with an account or needed without
            // one, with an empty error and only the main window left.
            EXPECT_EQ(view.read().sign_in.state, with_account ? SignInState::offered : SignInState::needed);
            EXPECT_EQ(view.read().sign_in.error, "");
            EXPECT_EQ(app->windows().size(), 1u);
            window().remove();
            app->run_until_idle();
        }
    }
}

TEST_F(SignInScreen, ALoginWindowThatCannotOpenEndsTheSignInAtOnceWithItsReason) {
    for (const bool with_account : {false, true}) {
        SCOPED_TRACE(with_account ? "a saved account on offer" : "no account");
        // The fixture refuses any window with this title and gives this reason, which the error,
        // the card and the log must all carry.
        refuse_windows_titled("Microsoft Login", "no room for another window");
        MicrosoftPeer microsoft;
        auto view = show(on_card(with_account ? SignInState::offered : SignInState::needed,
                                 with_account ? std::optional(test::account_named("Alex")) : std::nullopt));
        ASSERT_TRUE(window().click("microsoft"));
        ASSERT_TRUE(wait_for([&] { return view.read().sign_in.state != SignInState::signing_in; }, 5s));
        app->run_until_idle();
        EXPECT_EQ(view.read().sign_in.state, SignInState::failed);
        EXPECT_EQ(view.read().sign_in.error, "Couldn't open the Microsoft Login window.\nno room for another window");
        EXPECT_TRUE(shows(window(), "Couldn't open the Microsoft Login window."));
        EXPECT_TRUE(shows(window(), "no room for another window"));
        // This failure is also written to the log, as one error line joining the two parts with ":
        // ".
        EXPECT_EQ(messages(view.read()),
                  (std::vector<std::string>{"[error] Couldn't open the Microsoft Login window: no room for another window"}));
        // The code was asked for, and then nobody waited for it to be typed.
        EXPECT_EQ(microsoft.count(Endpoint::devicecode), 1u);
        EXPECT_EQ(microsoft.count(Endpoint::token), 0u);
        // No executor task is still alive after the failure.
        EXPECT_EQ(app->executor().live_tasks(), 0u);
        EXPECT_EQ(app->windows().size(), 1u);
        // The card's button starts a new sign-in.
        ASSERT_TRUE(window().click("microsoft"));
        // A second attempt asks for a new code, so the count reaches 2. With the window still
        // refused, it ends without a token request.
        ASSERT_TRUE(wait_for([&] { return microsoft.count(Endpoint::devicecode) == 2; }, 5s));
        ASSERT_TRUE(wait_for([&] { return view.read().sign_in.state != SignInState::signing_in; }, 5s));
        EXPECT_EQ(microsoft.count(Endpoint::token), 0u);
        window().remove();
        app->run_until_idle();
    }
}

TEST_F(SignInScreen, ASignInThatFinishesAfterItsWindowClosedIsDropped) {
    MicrosoftPeer microsoft;
    const auto answer = std::make_shared<test::Gate>();
    // Each token request blocks on the gate, holding the poll in mid-request until answer->open().
    microsoft.on_request(Endpoint::token, [answer] { answer->wait(); });
    auto view = show(on_card(SignInState::needed));
    ASSERT_TRUE(window().click("microsoft"));
    ASSERT_TRUE(wait_for([&] { return app->windows().size() == 2; }));
    const ui::WeakView<Launcher> weak = view.downgrade();
    // Dropping the only strong view and removing the main window must let the launcher's view
    // expire while the poll is still held.
    view = {};
    window().remove();
    app->run_until_idle();
    EXPECT_TRUE(weak.expired());
    answer->open();
    // The poll runs to its end; its Microsoft Login window is closed, and nothing is stored.
    ASSERT_TRUE(wait_for([&] { return app->windows().empty(); }));
    EXPECT_FALSE(services::current_account());
}

TEST_F(SignInScreen, TheCommunityButtonOpensTheInviteLink) {
    show(signed_in());
    ASSERT_TRUE(window().click("discord"));
    // One click opens exactly the one invite address.
    EXPECT_EQ(app->opened_urls(), std::vector<std::string>{"https://community.tolvan.invalid/invite"});
}

TEST_F(SignInScreen, AtTheSmallestSizeTheBarsLinesAreCutAtTheirColumnsEdge) {
    // M = 137 at 420 wide: the main button spans x 141 to 278, the info column 278 to 415.
    auto picture = [&](std::optional<services::SavedAccount> account, std::string status) {
        Launcher l = signed_in(std::move(account));
        l.play.status = std::move(status);
        show(std::move(l), {420, 300});
        return window().snapshot();
    };
    // The reference picture has an empty name and an empty status. The second picture has the
    // guest greeting and a long status, so the pictures can differ only where those lines are
    // drawn.
    const platform::RgbaImage plain = picture(test::account_named(""), "");
    window().remove();
    app->run_until_idle();
    const platform::RgbaImage long_lines = picture(std::nullopt, "Downloading Tolvan 1.1: 45% (0.1 of 0.3 MB)");
    // At this size M is 137, so the main button spans M + 4 = 141 to 278.
    ASSERT_EQ(window().bounds_of("play"), (ui::Bounds{141, 245, 137, 51}));

    const ui::Bounds column = info_column().result().bounds;
    EXPECT_EQ(column, (ui::Bounds{278, 245, 137, 51}));
    for (std::size_t i = 0; i < 2; ++i) {
        const ui::Element& line = info_column().children().at(i);
        const ui::Bounds text = line.children().at(0).result().bounds;
        // Each line's text run is wider than the 137-pixel column yet starts at its left edge, so
        // it is cut on the right rather than centred or shifted.
        EXPECT_GT(text.width, 137) << "line " << i << " is wider than its column";
        EXPECT_FLOAT_EQ(text.x, 278) << "line " << i << " is shown from its start";
    }
    // Nothing of the lines is drawn outside the column: left of it (the main button and the bar
    // up to it) and right of it the two pictures are the same; inside it the words show.
    auto differing = [&](int x0, int x1) {
        // Counts the pixels in columns x0 to x1 - 1 and rows 245 to 299, the bar's rows down to
        // the window's bottom, whose four RGBA bytes differ between the two pictures.
        int n = 0;
        for (std::uint32_t y = 245; y < 300; ++y)
            for (std::uint32_t x = std::uint32_t(x0); x < std::uint32_t(x1); ++x)
                if (!std::equal(plain.at(x, y), plain.at(x, y) + 4, long_lines.at(x, y))) ++n;
        return n;
    };
    // Left of the column, up to x 278, and right of it, from x 415, nothing differs. Inside, more
    // than 200 pixels differ.
    EXPECT_EQ(differing(0, 278), 0);
    EXPECT_EQ(differing(415, 420), 0);
    EXPECT_GT(differing(278, 415), 200);
}

TEST_F(SignInScreen, TheAccountListClosesOnLogOut) {
    const std::vector<services::SavedAccount> saved = {test::account_named("Alex", 'a'),
                                                       test::account_named("Steve", 'b')};
    save(saved);
    Launcher l = on_card(SignInState::offered, saved[0]);
    l.sign_in.accounts = saved;
    auto view = show(std::move(l));
    ASSERT_TRUE(window().click("existing-user"));
    app->run_until_idle();
    ASSERT_TRUE(window().find("account-1"));
    // Logging out Alex with the list open leaves Steve on offer and closes the list. The card
    // returns to the 273-pixel offered height.
    ASSERT_TRUE(window().click("existing-out"));
    app->run_until_idle();
    EXPECT_EQ(view.read().sign_in.state, SignInState::offered);
    EXPECT_EQ(view.read().account->name, "Steve");
    EXPECT_FALSE(view.read().sign_in.account_list_open);
    EXPECT_FALSE(window().find("account-0"));
    EXPECT_FLOAT_EQ(card().result().bounds.height, 273);
}

TEST_F(SignInScreen, TheAccountListIsClosedAfterASignIn) {
    MicrosoftPeer microsoft;
    const services::SavedAccount alex = test::account_named("Alex", 'a');
    save({alex});
    Launcher l = on_card(SignInState::offered, alex);
    l.sign_in.accounts = {alex};
    auto view = show(std::move(l));
    ASSERT_TRUE(window().click("existing-user"));
    app->run_until_idle();
    ASSERT_TRUE(window().find("account-0"));
    // With one account the list leaves the Microsoft button's middle free.
    ASSERT_TRUE(window().click("microsoft"));
    // The device sign-in ends signed in and the list closed.
    ASSERT_TRUE(wait_for([&] { return view.read().sign_in.state == SignInState::signed_in; }));
    EXPECT_FALSE(view.read().sign_in.account_list_open);
    // Back on the card the list is not shown until it is opened again.
    ASSERT_TRUE(window().click("switch-user"));
    app->run_until_idle();
    EXPECT_EQ(view.read().sign_in.state, SignInState::offered);
    EXPECT_FALSE(window().find("account-0"));
    // The offered block is back with its play button, while the list stays closed.
    EXPECT_TRUE(window().find("existing-play"));
    wait_for_skin(view);
}
