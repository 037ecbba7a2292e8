#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/kit.hpp"
#include "platform/text.hpp"
#include "services/accounts.hpp"
#include "setup/cli.hpp"
#include "setup/first_window.hpp"
#include "setup/mode.hpp"
#include "ui/app.hpp"

namespace {

using namespace tolvan;

void run_windows(const std::vector<std::string>& args) {
    setup::StartChoice start{setup::choose_screen_word(args), services::current_account(),
                             setup::choose_install_mode(args, setup::current_start_place())};
    auto app = ui::App::create();
    if (!app) {
        fmt::print(stderr, "Tolvan Launcher: no window can be opened ({})\n", app.error());
        return;
    }
    (*app)->set_asset_source(launcher::asset_source());
    (*app)->run([&](ui::Context& cx) { setup::open_first_window(cx.app(), std::move(start)); });
}

}  // namespace

int main(int argc, char** argv) {
    // The program works on its arguments as text; bytes that are not UTF-8 are replaced rather
    // than allowed to end it.
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(platform::make_valid_utf8(argv[i]));

    if (!setup::run_cli(args)) run_windows(args);
    // Job threads may still be running: end without the destructors they might be using.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}
