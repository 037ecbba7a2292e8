#pragma once
// The launcher window's sign-in: the card shown until a player is signed in, with the saved
// accounts it offers, and the sign-in flow behind the card's buttons.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/accounts.hpp"
#include "services/sign_in.hpp"
#include "ui/app.hpp"
#include "ui/task.hpp"

namespace tolvan::launcher {

struct Launcher;

enum class SignInState : std::uint8_t {
    needed = 0,      // no saved account is offered
    offered = 1,     // a saved account is offered on the card
    signing_in = 2,
    failed = 3,      // the card shows `SignInScreen::error`
    signed_in = 255,  // the tabs are shown
};

// The sign-in card and what it offers: the saved accounts, with the list of them open or not.
struct SignInScreen {
    SignInState state = SignInState::needed;
    std::string error;  // the last sign-in's message, shown while failed
    std::vector<services::SavedAccount> accounts;
    bool account_list_open = false;
    ui::ImageRef logo;
};

// The card, centred in a window of w x h logical pixels.
ui::Element render_sign_in_card(const Launcher& view, float w, float h);

// Click handlers of the card, and the bar's "Switch User".
void on_switch_user(Launcher& view, ui::Context& cx);
void on_microsoft_clicked(Launcher& view, ui::Context& cx);
void on_existing_user_clicked(Launcher& view, ui::Context& cx);
void on_account_clicked(Launcher& view, ui::Context& cx, std::string_view uuid);
void on_log_out(Launcher& view, ui::Context& cx);
void on_existing_play(Launcher& view, ui::Context& cx);

// A device-code sign-in, or the renewal of `renew` without any window.
void start_sign_in(Launcher& view, ui::Context& cx, std::optional<services::SavedAccount> renew);
ui::Task sign_in_task(std::optional<services::SavedAccount> renew, std::shared_ptr<services::CancelFlag> cancel,
                      ui::WeakView<Launcher> view);
// Opens the Microsoft Login window for the code: its handle, or, logged, why it could not open.
ui::OpenedWindow on_device_code(Launcher& view, ui::Context& cx, std::string user_code, std::string page,
                                std::shared_ptr<services::CancelFlag> cancel);
void on_sign_in_done(Launcher& view, ui::Context& cx, services::SignInResult result);

}  // namespace tolvan::launcher
