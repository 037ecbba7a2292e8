// Plays the running launcher for the self-update window's tests, which must not replace their
// own executable: opens the window headless for the release in the environment, presses Confirm
// and runs until the application quits or the window's task has ended. It prints the window's
// last status line ("status: ...", empty once the window has closed) and "quit" or "running".
//
//   TV_UPDATE_VERSION, TV_UPDATE_FILE, TV_UPDATE_SHA256, TV_UPDATE_SIZE: the release
//   TV_UPDATE_CLOSE=1: close the window right after Confirm
// Its own arguments are not read: they are what the new launcher must be started with.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/kit.hpp"
#include "launcher/update_window.hpp"
#include "platform/os.hpp"
#include "ui/executor.hpp"

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

int main() {
    using namespace tolvan;
    // Lines end in "\n" alone, as the program's own console lines do, on every system.
    platform::attach_parent_console();
    services::ReleaseEntry release;
    release.version = env("TV_UPDATE_VERSION");
    release.file = env("TV_UPDATE_FILE");
    release.sha256 = env("TV_UPDATE_SHA256");
    release.size = std::strtoull(env("TV_UPDATE_SIZE").c_str(), nullptr, 10);

    auto app = ui::App::create_headless();
    app->set_asset_source(launcher::asset_source());
    launcher::open_update_window(*app, release);
    app->run_until_idle();
    ui::Window* window = app->window(app->windows().at(0).id());
    auto view = std::dynamic_pointer_cast<ui::Entity<launcher::Update>>(window->root_view().entity());
    const ui::WeakView<launcher::Update> weak = ui::View<launcher::Update>(view).downgrade();
    view.reset();

    window->click("confirm");
    if (env("TV_UPDATE_CLOSE") == "1") window->request_close();
    app->run_until([&] { return app->quitting() || app->executor().live_tasks() == 0; }, std::chrono::seconds(60));

    std::string status;
    if (auto held = weak.upgrade()) status = held.read().status;
    std::printf("status: %s\n%s\n", status.c_str(), app->quitting() ? "quit" : "running");
    std::fflush(stdout);
    std::_Exit(0);
}
