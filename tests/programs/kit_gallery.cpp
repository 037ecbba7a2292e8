// Every builder of the UI kit in every state, in a real window, to look at (script/gallery-
// screenshots takes pictures of it under Xvfb). Prints the centre of each element that has an
// id, in window coordinates, once the first frame is up, then runs until its window closes.

#include <fmt/format.h>

#include <cstdio>

#include "launcher/kit.hpp"
#include "platform/png.hpp"
#include "ui/app.hpp"

using namespace tolvan;
using namespace tolvan::launcher;

namespace {

struct Gallery {
    ui::ImageRef logo;
};

ui::Element section(const char* title, float left, float top) {
    return text_label(title, left, top, 200, 16, 11, true).text_color(ui::rgb(0x9A9086));
}

// A tab of the launcher's strip: the kit's label with a border open at the bottom.
ui::Element tab(const char* label, float left, bool selected) {
    auto e = text_label(label, left, selected ? 0 : 2, 90, selected ? 30 : 28, 12, false)
                 .justify_center()
                 .id(label)
                 .border(1)
                 .border_bottom(0)
                 .border_color(ui::rgb(0x090807));
    if (selected) return std::move(e).background(ui::rgb(0x151211));
    return tab_hover(std::move(e)
                         .background(gradient_background(0x4B4440, 0x2C2724))
                         .text_color(ui::rgb(0xB8AEA2))
                         .cursor(ui::Cursor::PointingHand));
}

ui::Element link(const char* id, const char* word) {
    return link_hover(
        ui::div().id(id).text_color(ui::rgb(0x8CC2FF)).underline().cursor(ui::Cursor::PointingHand).child(word));
}

ui::Element render_gallery(Gallery& g) {
    auto root = ui::div()
                    .size_full()
                    .overflow_hidden()
                    .background(ui::rgb(0x1D1A18))
                    .font_family(FONT)
                    .font_size(12)
                    .text_color(ui::rgb(TEXT_COLOR));

    root.child(section("Push buttons", 16, 10))
        .child(push_button("play", "Play", 16, 32, 180, 44, true, 13, true, ACCENT, ACCENT_HOVER))
        .child(push_button("play-off", "Play", 204, 32, 180, 44, false, 13, true, ACCENT, ACCENT_HOVER))
        .child(push_button("switch-user", "Switch User", 392, 32, 89, 23, true, 11, false, PLAIN, PLAIN_HOVER))
        .child(push_button("existing-out", "Log Out", 489, 32, 58, 24, true, 11, false, PLAIN, PLAIN_HOVER))
        .child(push_button("existing-play", "Play", 555, 32, 52, 24, true, 11, true, ACCENT, ACCENT_HOVER))
        .child(push_button("off", "Cancel", 392, 60, 89, 23, false, 11, false, PLAIN, PLAIN_HOVER))
        .child(push_button("confirm", "Confirm", 489, 60, 69, 23, true, 11, true, ACCENT, ACCENT_HOVER))
        .child(icon_button("discord", 615, 28, 51, 51, "icons/discord.svg"));

    root.child(section("Dropdowns and check boxes", 16, 92))
        .child(dropdown_button("existing-user", "Steve", 16, 114, 218, 22, true))
        .child(dropdown_button("dropdown-off", "Steve", 16, 144, 218, 22, false))
        .child(ui::div()
                   .place(240, 108, 420, 70)
                   .child(check_box("start", "Add Tolvan to the Start menu", 0, 300, true))
                   .child(check_box("desktop", "Put a shortcut on the desktop", 26, 300, false)));

    root.child(section("Text", 16, 184))
        .child(text_label("Launcher update available", 16, 204, 300, 32, 20, true))
        .child(text_line("A text_line stops at its box's right edge, however long it is", 16, 238, 220, 14))
        .child(text_label("while a text_label runs on past its box", 16, 256, 120, 14, 12, false))
        .child(wide_text_line("This installs Tolvan Launcher 0.1.2 on your computer. The launcher keeps itself up "
                              "to date, and fetches Tolvan and Minecraft's own files for you. It needs no "
                              "administrator rights.",
                              272, 60)
                   .left(16));

    auto card = panel_box(504, 196, 300, 150);
    card.child(ui::div().place(118, 14, 64, 64).overflow_hidden().child(ui::img(g.logo).size(64, 64)))
        .child(text_line("Tolvan Launcher", 0, 80, 300, 26).justify_center().font_size(20).font_weight(600))
        .child(text_line("Sign in to play Tolvan", 0, 104, 300, 16).justify_center().text_color(ui::rgb(0xD0D0D0)))
        .child(ui::div()
                   .place(20, 126, 260, 12)
                   .border(1)
                   .border_color(ui::rgb(0x090807))
                   .background(ui::rgb(0x090807))
                   .overflow_hidden()
                   .child(ui::div().place(0, 0, 120, 10).background(gradient_background(0xF26A30, 0xB83C10))));
    root.child(std::move(card));

    auto rows = ui::div()
                    .place(16, 360, 218, 3 * 22 + 2)
                    .border(1)
                    .border_color(ui::rgb(0x6B5F55))
                    .background(ui::rgb(0x090807));
    const char* names[] = {"Steve", "Alex", "Notch"};
    for (int i = 0; i < 3; ++i) {
        rows.child(row_hover(ui::div()
                                 .id(fmt::format("account-{}", i))
                                 .place(0, 22 * float(i), 216, 22)
                                 .flex_row()
                                 .items_center()
                                 .padding_left(3)
                                 .nowrap()
                                 .overflow_hidden()
                                 .cursor(ui::Cursor::PointingHand)
                                 .text_color(ui::rgb(i == 0 ? 0xD34516 : TEXT_COLOR))
                                 .child(names[i])));
    }
    root.child(section("Hover styles", 16, 340)).child(std::move(rows));

    root.child(ui::div()
                   .place(250, 360, 554, 110)
                   .child(tab("Home", 6, true))
                   .child(tab("Tolvan Log", 100, false))
                   .child(ui::div()
                              .place(0, 30, 554, 80)
                              .border(1)
                              .border_color(ui::rgb(0x090807))
                              .background(ui::rgb(0x151211))
                              .padding(14)
                              .font_size(13)
                              .child(ui::div()
                                         .flex_row()
                                         .flex_wrap()
                                         .gap_x(3.5f)
                                         .child("Read")
                                         .child("the")
                                         .child(link("news-link1", "release"))
                                         .child(link("news-link2", "notes"))
                                         .child("for")
                                         .child("this")
                                         .child("version."))));
    return root;
}

void print_centres(const ui::Element& e) {
    if (!e.id().empty()) {
        const ui::Point c = e.result().bounds.center();
        std::printf("%s %d %d\n", e.id().c_str(), int(c.x), int(c.y));
    }
    for (const ui::Element& child : e.children()) print_centres(child);
}

}  // namespace

int main() {
    auto app = ui::App::create();
    if (!app) {
        std::fprintf(stderr, "kit_gallery: %s\n", app.error().c_str());
        return 1;
    }
    (*app)->set_asset_source(asset_source());
    (*app)->run([](ui::Context& cx) {
        ui::WindowOptions options;
        options.title = "Kit gallery";
        options.app_id = "tolvan-launcher";
        options.size = {820, 480};
        options.resizable = false;
        auto window = cx.app().open_window(options, [](ui::Window& w, ui::Context&) {
            set_window_icon(w);
            auto logo = platform::decode_png(window_icon_png());
            return ui::AnyView(ui::make_view(Gallery{ui::make_display_image(std::move(*logo))}, render_gallery));
        });
        if (!window) {
            std::fprintf(stderr, "kit_gallery: %s\n", window.error().c_str());
            cx.quit();
            return;
        }
        cx.app().on_window_closed([](ui::Context& cx) {
            if (cx.app().windows().empty()) cx.quit();
        });
        cx.app().window(window->id())->on_next_frame([&app = cx.app(), id = window->id()] {
            if (const ui::Window* w = app.window(id); w && w->tree()) print_centres(*w->tree());
            std::printf("ready\n");
            std::fflush(stdout);
        });
    });
    return 0;
}
