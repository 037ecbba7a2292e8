#include "setup/cli.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/text.hpp"
#include "setup/installer.hpp"

namespace tolvan::setup {
namespace {

constexpr std::string_view launcher_version = "0.1.2";

// Every line is flushed as it is printed: the console may be a pipe, and a relayed game or a
// long build should show its lines as they come.
void console_print(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Arguments {
public:
    explicit Arguments(const std::vector<std::string>& args) : args_(args) {}

    bool has(std::string_view option) const { return std::ranges::find(args_, option) != args_.end(); }

    // The argument after the option's first occurrence, whatever it is; none when the option is
    // missing or last.
    std::optional<std::string> value(std::string_view option) const {
        auto at = std::ranges::find(args_, option);
        if (at == args_.end() || std::next(at) == args_.end()) return std::nullopt;
        return *std::next(at);
    }

private:
    const std::vector<std::string>& args_;
};

void install_command(const Arguments& args) {
    InstallOptions options;
    options.install_dir = args.value("--dir").transform([](const std::string& dir) { return fs::path(dir); })
                              .value_or(default_install_dir());
    options.menu_dir = args.value("--menu-dir");
    options.desktop_dir = args.value("--desktop-dir");
    options.start_menu = !args.has("--no-start-menu");
    options.desktop_shortcut = !args.has("--no-desktop");
    if (auto installed = install_launcher(options, print_progress))
        console_print(fmt::format("installed {}", platform::make_valid_utf8(installed->native())));
    else
        console_print(fmt::format("install failed: {}", installed.error()));
}

void uninstall_command(const Arguments& args) {
    if (auto removed = uninstall_launcher(args.has("--remove-data")))
        console_print("removed");
    else
        console_print(fmt::format("uninstall failed: {}", removed.error()));
}

}  // namespace

void print_progress(std::string_view step) { console_print(fmt::format("{}...", step)); }

bool run_cli(const std::vector<std::string>& list) {
    const Arguments args(list);
    const bool uninstall = args.has("--uninstall") && args.has("--silent");
    // On Windows the program attaches to the console of its parent here; on this platform
    // standard output already is that console.
    if (args.has("--version")) {
        console_print(fmt::format("Tolvan Launcher {}", launcher_version));
    } else if (args.has("--install")) {
        install_command(args);
    } else if (uninstall) {
        uninstall_command(args);
    } else {
        return false;
    }
    return true;
}

}  // namespace tolvan::setup
