/*
 * Builds the setup wizard's window and draws its current page as a fixed 520 x 340 layout of
 * absolutely placed elements. open_setup_window makes the Wizard state, picks the first page and
 * wraps the state in a view whose render function is render_wizard. A weak handle to that view is
 * filled in once the view exists, and every control routes its click through it with
 * call_wizard_method. render_wizard draws the shared header and the two rules, add_page_body adds
 * the page's own controls, and the page's buttons from buttons_of are then laid out leftwards from
 * the right edge. Each render reads only the Wizard fields.
 */
#include "setup/wizard_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <span>
#include <system_error>

#include "launcher/kit.hpp"
#include "platform/os.hpp"
#include "platform/path_text.hpp"
#include "platform/png.hpp"
#include "platform/text.hpp"
#include "render/display.hpp"
#include "services/version.hpp"
#include "setup/installer.hpp"
#include "setup/wizard_actions.hpp"

namespace tolvan::setup {
namespace {

using namespace launcher;

// The window's size in pixels; the background and both rules span the full width.
constexpr float width = 520;
constexpr float height = 340;
constexpr std::uint32_t muted = 0x9A9086;
constexpr std::uint32_t rule = 0x3A332E;
// What went wrong, on the failure page and the removed page.
constexpr std::uint32_t message_color = 0xFF7B66;

// If the embedded icon does not decode, a 1 x 1 RgbaImage takes its place, so the header always
// has an image to place at 40 x 40.
ui::ImageRef logo_image() {
    auto decoded = platform::decode_png(window_icon_png());
    return render::to_render_image(decoded ? std::move(*decoded) : platform::RgbaImage(1, 1));
}

// The return after the switch is reached only for a value outside the enum's seven pages.
const char* heading_of(WizardPage page) {
    switch (page) {
        case WizardPage::welcome: return "Welcome to the Tolvan Launcher setup";
        case WizardPage::folder: return "Where should Tolvan go?";
        case WizardPage::installing: return "Installing";
        case WizardPage::installed: return "Tolvan Launcher is installed";
        case WizardPage::failed: return "Setup could not finish";
        case WizardPage::remove: return "Remove the Tolvan Launcher?";
        case WizardPage::removed: return "Tolvan Launcher was removed";
    }
    return "";
}

// One button of a page's row: width in pixels, primary picks the accent colours, and handler is
// the action its click calls through the view's weak handle.
struct WizardButton {
    const char* id;
    const char* label;
    float width;
    bool primary;
    WizardHandler handler;
};

// Each page's buttons, rightmost first.
std::span<const WizardButton> buttons_of(WizardPage page) {
    // The arrays are static so the returned spans stay valid after the function returns; their
    // order is the order render_wizard places them, starting from the right.
    static constexpr WizardButton welcome[] = {{"cancel", "Cancel", 84, false, close_wizard},
                                               {"next", "Next >", 84, true, wizard_next}};
    static constexpr WizardButton folder[] = {{"cancel", "Cancel", 84, false, close_wizard},
                                              {"install", "Install", 84, true, wizard_install},
                                              {"back", "< Back", 84, false, wizard_back}};
    static constexpr WizardButton installed[] = {{"finish", "Finish", 84, true, wizard_finish}};
    static constexpr WizardButton close[] = {{"close", "Close", 84, true, close_wizard}};
    static constexpr WizardButton remove[] = {{"cancel", "Cancel", 84, false, close_wizard},
                                              {"remove", "Uninstall", 96, true, wizard_uninstall}};
    switch (page) {
        case WizardPage::welcome: return welcome;
        case WizardPage::folder: return folder;
        // The installing page has no buttons, and the failed and removed pages share the single
        // Close button.
        case WizardPage::installing: return {};
        case WizardPage::installed: return installed;
        case WizardPage::failed:
        case WizardPage::removed: return close;
        case WizardPage::remove: return remove;
    }
    return {};
}

std::string path_text(const fs::path& path) { return platform::path_to_utf8(path); }

// A message may name long paths, which the text wraps only where words end: an invisible break
// point after each folder separator lets a path wrap there too instead of running off the page.
std::string wrapping_paths(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        // The zero-width space is three UTF-8 bytes after each separator, so the reserve above is
        // only a lower bound; for example "C:\Games" becomes "C:\", the break point, then "Games".
        if (c == '\\' || c == '/') out += "\u200B";
    }
    return out;
}

// Size in bytes of the running executable; when either its path or its size cannot be read the
// answer is nullopt, which setup_megabytes turns into 20.
std::optional<std::uintmax_t> own_size() {
    auto exe = platform::executable_path();
    if (!exe) return std::nullopt;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(*exe, ec);
    if (ec) return std::nullopt;
    return size;
}

// A 472 x 14 bordered track at y 152; overflow_hidden clips the inner 12-pixel-high fill to the
// track.
ui::Element progress_bar(float progress) {
    return ui::div()
        .place(24, 152, 472, 14)
        .border(1)
        .border_color(ui::rgb(0x090807))
        .background(ui::rgb(0x090807))
        .overflow_hidden()
        .child(ui::div()
                   .place(0, 0, progress_fill_width(progress), 12)
                   .background(gradient_background(0xF26A30, 0xB83C10)));
}

// The controls of the page between the heading and the button row.
void add_page_body(ui::Element& root, const Wizard& w, const ui::WeakView<Wizard>& self) {
    switch (w.page) {
        case WizardPage::welcome:
            root.child(wide_text_block(fmt::format("This installs Tolvan Launcher {} on your computer. The launcher "
                                                   "keeps itself up to date, and fetches Tolvan and Minecraft's own "
                                                   "files for you. It needs no administrator rights.",
                                                   services::launcher_version),
                                       80))
                .child(wide_text_line("Click Next to continue.", 206, 24));
            break;
        // The two check boxes show start_menu and desktop_shortcut and flip them through their
        // actions; the size estimate reads the executable's size again on every render of this
        // page.
        case WizardPage::folder:
            // Only Browse changes the folder.
            root.child(read_only_field(path_text(w.install_dir), 24, 114, 376, 26))
                .child(push_button("browse", "Browse...", 408, 113, 88, 28, true, 12, false, PLAIN, PLAIN_HOVER)
                           .on_click(call_wizard_method(self, browse_install_dir)))
                .child(check_box("start", "Add Tolvan to the Start menu", 158, 300, w.start_menu)
                           .on_click(call_wizard_method(self, toggle_start_menu)))
                .child(check_box("desktop", "Put a shortcut on the desktop", 186, 300, w.desktop_shortcut)
                           .on_click(call_wizard_method(self, toggle_desktop)))
                .child(text_block(fmt::format("Setup needs about {} MB.", setup_megabytes(own_size())), 24, 228,
                                  300, 18)
                           .text_color(ui::rgb(muted)));
            break;
        case WizardPage::installing:
            // The status gets a trailing ellipsis, so the default status shows as "Starting...".
            root.child(text_block(fmt::format("{}...", w.status), 24, 124, 472, 20)).child(progress_bar(w.progress));
            break;
        case WizardPage::installed:
            root.child(wide_text_line("You can start it from the Start menu or the desktop shortcut. Your files stay "
                                      "in your Tolvan folder, and Apps & features can remove the launcher again.",
                                      114, 60))
                .child(check_box("launch", "Launch Tolvan", 196, 300, w.launch_after)
                           .on_click(call_wizard_method(self, toggle_launch)));
            break;
        case WizardPage::failed:
            // Error text can name paths, so it gets the same break points as the removed page's
            // message.
            root.child(wide_text_block(wrapping_paths(w.error_text), 120).text_color(ui::rgb(message_color)));
            break;
        case WizardPage::remove:
            root.child(wide_text_line("This removes the launcher, its shortcuts and its entry in Apps & features. "
                                      "Your Tolvan folder (settings, your saved sign-in, the game and your worlds "
                                      "and screenshots) stays unless you tick the box below.",
                                      114, 80))
                .child(check_box("data", "Also delete my Tolvan folder and everything in it", 214, 472,
                                 w.delete_data)
                           .on_click(call_wizard_method(self, toggle_delete_data)));
            break;
        case WizardPage::removed:
            root.child(wide_text_line("Thanks for playing.", 114, 24));
            // data_left is empty when all of the folder went or deletion was not asked for, and
            // then only the thanks line shows.
            if (!w.data_left.empty())
                root.child(wide_text_line(wrapping_paths(fmt::format(
                                              "Not all of your Tolvan folder could be deleted. Still there: {}",
                                              w.data_left)),
                                          146, 134)
                               .text_color(ui::rgb(message_color)));
            break;
    }
}

}  // namespace

// progress counts install steps from 0 to 4, so a quarter of it is the filled fraction. For
// example, 2 steps gives 0.5 and 234 pixels; 5 clamps to 468; 0 gives 0, which is raised to 4.
float progress_fill_width(float progress) {
    return std::max(4.0f, 468.0f * std::clamp(progress * 0.25f, 0.0f, 1.0f));
}

// Decimal megabytes, truncated: 23,456,789 bytes gives 23, while 400,000 bytes gives 0, which is
// raised to 1.
std::uint64_t setup_megabytes(std::optional<std::uintmax_t> bytes) {
    if (!bytes) return 20;
    return std::max<std::uint64_t>(1, *bytes / 1'000'000);
}

// The by-reference capture of uninstall and page holds because App::open_window runs build_root
// before it returns.
ui::OpenedWindow open_setup_window(ui::App& app, bool uninstall, std::optional<WizardPage> page) {
    auto options = window_options(uninstall ? "Uninstall Tolvan" : "Tolvan Setup", width, height, false, true);
    return app.open_window(std::move(options), [&](ui::Window& window, ui::Context&) {
        set_window_icon(window);
        Wizard wizard;
        wizard.install_dir = default_install_dir();
        wizard.logo = logo_image();
        wizard.page = page.value_or(uninstall ? WizardPage::remove : WizardPage::welcome);
        // The progress page opened directly shows a bar half full.
        if (wizard.page == WizardPage::installing) wizard.progress = 2;
        // The render binds the controls to the wizard through its own weak handle.
        auto self = std::make_shared<ui::WeakView<Wizard>>();
        auto view = ui::make_view(std::move(wizard), [self](Wizard& w) { return render_wizard(w, *self); });
        *self = view.downgrade();
        // Whether the window may close is left to wizard_may_close, reached through the same weak
        // handle as the controls.
        window.on_close_request([self](ui::Window&, ui::Context&) { return wizard_may_close(*self); });
        return ui::AnyView(view);
    });
}

ui::Element render_wizard(const Wizard& w, const ui::WeakView<Wizard>& self) {
    // The remove and removed pages title the header "Uninstall Tolvan"; every other page,
    // including failed, shows "Tolvan Setup".
    const bool removing = w.page == WizardPage::remove || w.page == WizardPage::removed;
    auto root = ui::div()
                    .size_full()
                    .font_family(FONT)
                    .text_color(ui::rgb(TEXT_COLOR))
                    .child(ui::div().place(0, 0, width, height).background(ui::rgb(0x1D1A18)))
                    .child(ui::img(w.logo).place(16, 12, 40, 40))
                    .child(text_block(removing ? "Uninstall Tolvan" : "Tolvan Setup", 66, 12, 380, 22)
                               .font_size(15)
                               .font_weight(600))
                    .child(text_block("The launcher for Tolvan", 66, 34, 380, 18).text_color(ui::rgb(muted)))
                    .child(ui::div().place(0, 62, width, 1).background(ui::rgb(rule)))
                    .child(ui::div().place(0, 288, width, 1).background(ui::rgb(rule)))
                    .child(text_block(heading_of(w.page), 24, 80, 472, 24).font_size(16).font_weight(700));
    add_page_body(root, w, self);

    // Each button ends 8 pixels left of the one before. On the folder page, Cancel spans 420 to
    // 504, Install 328 to 412 and Back 236 to 320.
    float right = 504;
    for (const WizardButton& b : buttons_of(w.page)) {
        const float left = right - b.width;
        root.child(push_button(b.id, b.label, left, 300, b.width, 26, true, 12, b.primary,
                               b.primary ? ACCENT : PLAIN, b.primary ? ACCENT_HOVER : PLAIN_HOVER)
                       .on_click(call_wizard_method(self, b.handler)));
        right = left - 8;
    }
    // The welcome page's extra button sits at the left edge, apart from the right-aligned row.
    if (w.page == WizardPage::welcome)
        root.child(push_button("portable", "Run without installing", 16, 300, 172, 26, true, 12, false, PLAIN,
                               PLAIN_HOVER)
                       .on_click(call_wizard_method(self, run_portable)));
    return root;
}

}  // namespace tolvan::setup
