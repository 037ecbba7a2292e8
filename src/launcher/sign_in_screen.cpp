/*
 * Builds the sign-in card for the launcher window and runs the sign-in behind its buttons.
 * render_sign_in_card takes the card's height and contents from `sign_in.state`. Each click
 * handler changes the Launcher's `sign_in` fields or `account` and then calls `cx.notify()` so the
 * card is drawn again. start_sign_in sets the state to signing_in and spawns sign_in_task. That
 * task either renews a saved account in the background, or asks for a device code, opens the login
 * window through on_device_code and polls for the token. on_sign_in_done then turns the outcome
 * into the failed, needed, offered or signed_in state.
 */
#include "launcher/sign_in_screen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "launcher/device_window.hpp"
#include "launcher/kit.hpp"
#include "launcher/launcher_view.hpp"
#include "launcher/log_writers.hpp"
#include "launcher/play_state.hpp"
#include "launcher/player_panel.hpp"
#include "platform/os.hpp"
#include "platform/text.hpp"
#include "services/renewal.hpp"

namespace tolvan::launcher {
namespace {

// The card's width in logical pixels; render_sign_in_card centres it with floor((w - 380) / 2), so
// a window 1000 wide puts its left edge at 310.
constexpr float card_width = 380;
// Each of the failed card's message lines is cut to this prefix by platform::utf8_prefix before it
// becomes a text block.
constexpr std::size_t error_line_characters = 200;
// Shown on the failed card whenever the sign-in's error message is empty.
constexpr const char* offline_message =
    "Sorry, but we couldn't connect to our servers.\nPlease make sure that you are online.";

ui::Color color(std::uint32_t rgb) { return ui::rgb(rgb); }

// The state the card returns to after Switch User, Log Out or a sign-in that ends without a
// message: offered while `view.account` holds an account, needed when it is empty.
SignInState state_for_saved_account(const Launcher& l) {
    return l.account ? SignInState::offered : SignInState::needed;
}

// The card's height for each state, in logical pixels. In the offered state it grows only when the
// open account list would reach past 273. The list starts at y 204 with rows 22 high, so 216 + 22n
// leaves ten pixels under its last row. Three accounts give 282 and the card grows; two give 260,
// so 273 holds.
float card_height(const Launcher& l) {
    switch (l.sign_in.state) {
        case SignInState::needed: return 184;
        case SignInState::signing_in: return 206;
        case SignInState::failed: return 227;
        default: break;
    }
    if (!l.sign_in.account_list_open) return 273;
    return std::max(273.0f, 22.0f * float(l.sign_in.accounts.size()) + 216);
}

// Every state's sign-in button is made here; only its top, enabled flag and colours differ, and a
// click always goes to on_microsoft_clicked.
ui::Element microsoft_button(const Launcher& l, float top, bool enabled, const ButtonColors& colors,
                             const ButtonColors& hover) {
    return push_button("microsoft", "Microsoft Login", 20, top, 340, 26, enabled, 12, true, colors, hover)
        .on_click(l.self, on_microsoft_clicked);
}

// Shows at most the message's first two lines, centred at y 139 and 153, with an enabled sign-in
// button below them so the player can try again.
void add_failed_state(ui::Element& card, const Launcher& l) {
    std::string_view message = l.sign_in.error;
    if (message.empty()) message = offline_message;
    // Splits on '\n' and stops after two lines. A '\r' is dropped only when a '\n' follows it, so
    // CRLF text shows no stray character. A message without a newline gives a single line.
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> out;
        std::string_view rest = message;
        while (out.size() < 2) {
            const std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
            out.emplace_back(line);
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        return out;
    }();
    // A message may carry what the sign-in's peer sent; the box shows far less than this of a line.
    for (std::size_t i = 0; i < lines.size(); ++i)
        card.child(text_block(std::string(platform::utf8_prefix(lines[i], error_line_characters)), 20,
                              139 + 14 * float(i), 340, 14)
                       .justify_center()
                       .font_weight(600));
    // At y 177 the button sits below the second line, which ends at 167.
    card.child(microsoft_button(l, 177, true, ACCENT, ACCENT_HOVER));
}

// Lists every saved account under the Existing User dropdown, one 22-pixel row each. The row whose
// uuid matches the current account is drawn in a different colour.
ui::Element account_list(const Launcher& l) {
    const float n = float(l.sign_in.accounts.size());
    auto list = ui::div()
                    .place(20, 204, 218, 22 * n + 2)
                    .border(1)
                    .border_color(color(0x6B5F55))
                    .background(color(0x090807));
    for (std::size_t i = 0; i < l.sign_in.accounts.size(); ++i) {
        const services::SavedAccount& row = l.sign_in.accounts[i];
        const bool current = l.account && l.account->uuid == row.uuid;
        // The click lambda holds its own copy of the row's uuid, so it still names that account
        // after `sign_in.accounts` is reloaded.
        list.child(row_hover(ui::div()
                                 .place(0, 22 * float(i), 216, 22)
                                 .id(fmt::format("account-{}", i))
                                 .flex_row()
                                 .items_center()
                                 .padding_left(3)
                                 .nowrap()
                                 .overflow_hidden()
                                 .font_family(FONT)
                                 .font_size(12)
                                 .text_color(color(current ? 0xD34516 : TEXT_COLOR))
                                 .cursor(ui::Cursor::PointingHand)
                                 .on_click(l.self, [uuid = row.uuid](Launcher& v, ui::Context& cx) {
                                     on_account_clicked(v, cx, uuid);
                                 })
                                 .child(shown_name(row.name))));
    }
    return list;
}

// With no current account, the name falls back to "Steve". shown_name keeps a long name to the
// length the text line and the 218-pixel dropdown can hold.
void add_offered_state(ui::Element& card, const Launcher& l) {
    const std::string name = l.account ? shown_name(l.account->name) : "Steve";
    card.child(text_block(fmt::format("You're already logged in as {}.", name), 20, 134, 300, 14))
        .child(text_line("You may use this account and skip authentication.", 20, 148, 340, 14))
        .child(text_line("Existing User:", 20, 167, 240, 14).font_weight(600))
        .child(dropdown_button("existing-user", name, 20, 182, 218, 22, true).on_click(l.self, on_existing_user_clicked))
        .child(push_button("existing-play", "Play", 244, 181, 52, 24, true, 11, true, ACCENT, ACCENT_HOVER)
                   .on_click(l.self, on_existing_play))
        .child(push_button("existing-out", "Log Out", 302, 181, 58, 24, true, 11, false, PLAIN, PLAIN_HOVER)
                   .on_click(l.self, on_log_out))
        .child(text_line("Alternatively, log in with a new account below:", 20, 209, 340, 14))
        .child(microsoft_button(l, 223, true, PLAIN, PLAIN_HOVER));
    // The open list spans from y 204 downward, across the "Alternatively" line and the second
    // sign-in button placed below the dropdown.
    if (l.sign_in.account_list_open) card.child(account_list(l));
}

}  // namespace

// The logo, title and subtitle are common to every state; the part that depends on the state
// starts near y 134.
ui::Element render_sign_in_card(const Launcher& l, float w, float h) {
    const float p = card_height(l);
    auto card = panel_box(std::floor((w - card_width) / 2), std::floor((h - p) / 2), card_width, p)
                    .child(ui::div().place(158, 20, 64, 64).overflow_hidden().child(
                        ui::img(l.sign_in.logo).place(0, 0, 64, 64)))
                    .child(text_line("Tolvan Launcher", 0, 88, card_width, 26)
                               .justify_center()
                               .font_size(20)
                               .font_weight(600)
                               .text_color(color(TEXT_COLOR)))
                    .child(text_line("Sign in to play Tolvan", 0, 112, card_width, 16)
                               .justify_center()
                               .text_color(color(0xD0D0D0)));
    switch (l.sign_in.state) {
        case SignInState::failed: add_failed_state(card, l); break;
        case SignInState::offered: add_offered_state(card, l); break;
        // While signing in, the button is disabled and a fixed 120-pixel gradient sits in a
        // 340-pixel track as a busy sign. Its width never changes, so it does not measure
        // progress.
        case SignInState::signing_in:
            card.child(microsoft_button(l, 134, false, ACCENT, ACCENT_HOVER))
                .child(ui::div()
                           .place(20, 166, 340, 12)
                           .border(1)
                           .border_color(color(0x090807))
                           .background(color(0x090807))
                           .overflow_hidden()
                           .child(ui::div().place(0, 0, 120, 10).background(gradient_background(0xF26A30, 0xB83C10))));
            break;
        // needed, and any other state not named above, shows just the enabled button.
        default: card.child(microsoft_button(l, 134, true, ACCENT, ACCENT_HOVER)); break;
    }
    return ui::div().place(0, 0, w, h).child(std::move(card));
}

// "Switch User" brings the card back by moving the state off signed_in; the current account is
// left as it is and is offered when present.
void on_switch_user(Launcher& view, ui::Context& cx) {
    view.sign_in.state = state_for_saved_account(view);
    cx.notify();
}

// A click while a sign-in is running is ignored, so this button never starts a second sign-in task
// alongside the first.
void on_microsoft_clicked(Launcher& view, ui::Context& cx) {
    if (view.sign_in.state == SignInState::signing_in) return;
    start_sign_in(view, cx, std::nullopt);
}

void on_existing_user_clicked(Launcher& view, ui::Context& cx) {
    view.sign_in.account_list_open = !view.sign_in.account_list_open;
    cx.notify();
}

// The current account is read back from the services after the selection instead of being taken
// from the list row, so the view holds whatever was stored.
void on_account_clicked(Launcher& view, ui::Context& cx, std::string_view uuid) {
    services::select_account(uuid);
    view.account = services::current_account();
    view.sign_in.account_list_open = false;
    cx.notify();
}

// The account is taken out of the view and removed from storage before the saved list and the
// current account are reloaded. Another saved account may then become current, which leads to
// offered; when none is left, the card goes to needed.
void on_log_out(Launcher& view, ui::Context& cx) {
    if (std::optional<services::SavedAccount> out = std::exchange(view.account, std::nullopt))
        services::remove_account(out->uuid);
    view.sign_in.accounts = services::load_accounts().accounts;
    view.account = services::current_account();
    view.sign_in.account_list_open = false;
    view.sign_in.state = state_for_saved_account(view);
    cx.notify();
}

void on_existing_play(Launcher& view, ui::Context& cx) {
    std::optional<services::SavedAccount> account = std::exchange(view.account, std::nullopt);
    // A token that is missing or ends soon is renewed before play. Either way the account has
    // already been moved out of `view.account`.
    if (account && (services::token_ends_soon(account->expires, platform::unix_now()) || services::token_missing(*account))) {
        // The account stays out of the view until the renewal's outcome puts it back, or not.
        start_sign_in(view, cx, std::move(account));
        return;
    }
    view.account = std::move(account);
    view.sign_in.state = SignInState::signed_in;
    cx.notify();
}

// The state and the notify come before the spawn, so the card shows its busy state before any
// background work starts. Each sign-in gets a new cancel flag, shared by the poll and the login
// window.
void start_sign_in(Launcher& view, ui::Context& cx, std::optional<services::SavedAccount> renew) {
    view.sign_in.state = SignInState::signing_in;
    cx.notify();
    cx.spawn(sign_in_task(std::move(renew), services::new_cancel_flag(), view.self));
}

ui::Task sign_in_task(std::optional<services::SavedAccount> renew, std::shared_ptr<services::CancelFlag> cancel,
                      ui::WeakView<Launcher> view) {
    // Filled by exactly one path: the renewal, the failed code request, the failure to open the
    // window, or the poll.
    services::SignInResult result;
    std::optional<ui::WindowHandle> login_window;
    // The background calls are made before their co_await: g++ 12 frees the captures of a lambda
    // written inside one twice.
    if (renew) {
        auto renewal = [account = *renew] { return services::refresh_sign_in(account); };
        result = co_await ui::background(std::move(renewal));
    } else {
        auto code = co_await ui::background(services::start_device_sign_in);
        if (!code) {
            result = std::unexpected(std::move(code.error()));
        } else {
            // No view, no window: the poll still runs to its end and its result is dropped.
            std::optional<ui::OpenedWindow> opened = view.update([&](Launcher& l, ui::Context& cx) {
                return on_device_code(l, cx, code->user_code, code->verification_uri, cancel);
            });
            // `opened` is empty when the view is gone and holds an error when the window could not
            // open; only the second case ends the sign-in here.
            if (opened && !*opened) {
                // Nobody can see the code, so nobody can type it: the sign-in ends here, and the
                // poll is never asked to wait for it.
                cancel->store(1);
                result = std::unexpected(services::sign_in_error(
                    fmt::format("Couldn't open the Microsoft Login window.\n{}", opened->error())));
            } else {
                if (opened) login_window = **opened;
                // The poll gets its own copy of the code and reads the same cancel flag that was
                // handed to open_device_window.
                auto poll = [code = *code, cancel] { return services::poll_device_token(code, *cancel); };
                result = co_await ui::background(std::move(poll));
            }
        }
    }
    // The window may have closed itself already (its Cancel or its close box): that is fine.
    if (login_window) login_window->update([](ui::Window& w, ui::Context&) { w.remove(); });
    // The outcome reaches the view's state only through on_sign_in_done, moved into this call.
    view.update([&](Launcher& l, ui::Context& cx) { on_sign_in_done(l, cx, std::move(result)); });
}

ui::OpenedWindow on_device_code(Launcher& view, ui::Context& cx, std::string user_code, std::string page,
                                std::shared_ptr<services::CancelFlag> cancel) {
    ui::OpenedWindow opened = open_device_window(cx.app(), std::move(user_code), std::move(page), std::move(cancel));
    // The failure is logged here, and the caller turns the same error into the card's message.
    if (!opened) log_line(view, "error", fmt::format("Couldn't open the Microsoft Login window: {}", opened.error()));
    return opened;
}

void on_sign_in_done(Launcher& view, ui::Context& cx, services::SignInResult result) {
    // An error without a message returns to the card quietly. `view.account` stays as it was, and
    // a renewal from on_existing_play left it empty, so that case goes to needed.
    if (!result && !result.error().message) {
        view.sign_in.state = state_for_saved_account(view);
    } else if (!result) {
        view.sign_in.error = *result.error().message;
        view.sign_in.state = SignInState::failed;
    } else {
        // On success the account is stored first, so the reloaded list includes it. It then
        // becomes current, and the play state and the skin load follow for it.
        services::store_account(*result);
        view.sign_in.accounts = services::load_accounts().accounts;
        view.sign_in.account_list_open = false;
        view.account = std::move(*result);
        view.sign_in.state = SignInState::signed_in;
        refresh_play_state(view, false);
        load_skin(view, cx);
    }
    cx.notify();
}

}  // namespace tolvan::launcher
