#include "setup/windows_entry.hpp"

#include "launcher/kit.hpp"
#include "services/accounts.hpp"
#include "setup/first_window.hpp"
#include "setup/mode.hpp"
#include "ui/app.hpp"

namespace tolvan::setup {

void run_windows(const std::vector<std::string>& args) {
    StartChoice start{choose_screen_word(args), services::current_account(),
                      choose_install_mode(args, current_start_place())};
    auto app = ui::App::create();
    if (!app) {
        say_no_window(app.error());
        return;
    }
    (*app)->set_asset_source(launcher::asset_source());
    (*app)->run([&](ui::Context& cx) { open_first_window(cx.app(), std::move(start)); });
}

}  // namespace tolvan::setup
