#include "launcher/launcher_window.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

#include "launcher/background.hpp"
#include "launcher/game_build.hpp"
#include "launcher/kit.hpp"
#include "launcher/launcher_view.hpp"
#include "services/build_settings.hpp"

namespace tolvan::launcher {
namespace {

constexpr float bar_height = 59;
constexpr float bar_row = 4;  // the top of the bar's buttons and lines, 55 above the window's bottom

ui::Color color(std::uint32_t rgb) { return ui::rgb(rgb); }

// One line of the bar's info column: centred while it fits, otherwise shown from its start and
// cut at the column's edge, so it never runs over the main button.
ui::Element status_line(std::string text) {
    return ui::div()
        .w_full()
        .height(14)
        .line_height(14)
        .nowrap()
        .flex_row()
        .justify_center()
        .overflow_hidden()
        .child(std::move(text));
}

ui::Element render_bar(const Launcher& l, float w, float h) {
    const float m = std::floor((w - 8) / 3);
    const bool play_enabled = l.play.kind != PlayButtonKind::none && !l.play.busy && !l.game.process;
    std::string welcome =
        l.account ? fmt::format("Welcome, {}!", shown_name(l.account->name)) : "Welcome, guest! Please log in.";
    // The bar's parts are placed from the bar's own top-left corner, so that the box holding them
    // covers the bar alone and leaves the body above it to the pointer.
    return ui::div()
        .place(0, h - bar_height, w, bar_height)
        .child(ui::div()
                   .place(0, 0, w, bar_height)
                   .background(ui::rgba(0x151211, 240))
                   .border_top(1)
                   .border_color(color(0x3A332E)))
        .child(push_button("play", l.play.label, m + 4, bar_row, m, 51, play_enabled, 13, true, ACCENT, ACCENT_HOVER)
                   .on_click(l.self, on_play_clicked))
        .child(icon_button("discord", 4, bar_row, 51, 51, "icons/discord.svg").on_click(open_community_link))
        // The info column keeps to the bar's last third: as wide as its content and against the
        // third's right edge, narrowed to the third when the content is wider.
        .child(ui::div()
                   .place(2 * m + 4, bar_row, m, 51)
                   .flex_row()
                   .justify(ui::Justify::End)
                   .child(ui::div()
                              .height(51)
                              .flex_col()
                              .items_center()
                              .overflow_x_hidden()
                              .child(status_line(std::move(welcome)))
                              .child(status_line(l.play.status))
                              .child(ui::div().size(89, 23).child(
                                  push_button("switch-user", "Switch User", 0, 0, 89, 23, true, 11, false, PLAIN,
                                              PLAIN_HOVER)
                                      .on_click(l.self, on_switch_user)))));
}

}  // namespace

ui::View<Launcher> make_launcher_view(Launcher state) {
    auto view = ui::make_view(std::move(state), render_launcher);
    view.entity()->value.self = view.downgrade();
    return view;
}

ui::Element render_launcher(Launcher& view, ui::Window& window, ui::Context& cx) {
    const auto started = std::chrono::steady_clock::now();
    const ui::Size size = window.size();
    const float w = size.width, h = size.height;
    auto root = ui::div()
                    .place(0, 0, w, h)
                    .overflow_hidden()
                    .background(color(0x1D1A18))
                    .font_family(FONT)
                    .font_size(12)
                    .text_color(color(TEXT_COLOR))
                    .child(render_scene(w, h, cx));
    if (view.sign_in.state == SignInState::signed_in) {
        root.child(render_launcher_body(view, window, w, h)).child(render_bar(view, w, h));
    } else {
        root.child(render_sign_in_card(view, w, h));
    }
    const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    rebuild_count.fetch_add(1);
    rebuild_micros.fetch_add(std::uint64_t(spent.count()));
    return root;
}

void open_community_link(ui::Context& cx) { cx.app().open_url(services::build_settings::community_link()); }

}  // namespace tolvan::launcher
