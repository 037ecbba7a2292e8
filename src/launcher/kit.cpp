/*
 * Builds the launcher's shared widgets from div elements placed in absolute logical pixels, and
 * supplies its embedded assets and window setup. push_button stacks a ring colour, a face of four
 * gradient bands from button_face and a centred label. Its hover goes through one named group, so
 * the bands and the label switch together. dropdown_button and read_only_field share field_box,
 * and dimmed gives both their non-input colours. make_window_icon decodes the embedded PNG into
 * BGRA pixels plus an all-zero AND mask for set_window_icon.
 */
#include "launcher/kit.hpp"

#include <fmt/format.h>

#include <cmath>

#include "platform/png.hpp"

namespace tolvan::launcher {
namespace assets {
extern const std::string_view chevron_svg;
extern const std::string_view check_svg;
extern const std::string_view discord_svg;
extern const std::string_view window_icon_png;
}  // namespace assets

namespace {

ui::Color color(std::uint32_t rgb) { return ui::rgb(rgb); }

// A box of the kit's text, with its own font so the caller's refinements of it win.
ui::Element text_box(float left, float top, float width, float height, float font_size) {
    // Setting the line height to the box height centres one line vertically. Font and colour are
    // set here, so any later call by the caller overrides them.
    return ui::div()
        .place(left, top, width, height)
        .flex_row()
        .items_center()
        .nowrap()
        .font_family(FONT)
        .font_size(font_size)
        .line_height(height)
        .text_color(color(TEXT_COLOR));
}

// Left edge 24 and width 472 are fixed, with 19-pixel wrapping lines; only the top and height
// vary.
ui::Element wide_text(std::string text, float top, float height) {
    return ui::div()
        .place(24, top, 472, height)
        .font_family(FONT)
        .font_size(13)
        .line_height(19)
        .wrap_text()
        .text_color(color(TEXT_COLOR))
        .child(std::move(text));
}

}  // namespace

ui::Fill gradient_background(std::uint32_t top, std::uint32_t bottom) {
    return ui::vertical_gradient(color(top), color(bottom));
}

ui::Element face_band(float width, const std::optional<std::string>& group, float top, float height, ui::Fill fill,
                      const std::optional<ui::Fill>& hover_fill) {
    // The group hover is attached only when both a group and a hover fill are given. A face built
    // without hover, as in the chevron column, never changes.
    return ui::div().place(0, top, width - 2, height).background(fill).when(group && hover_fill, [&](ui::Element& e) {
        e.group_hover(*group, ui::Look().background(*hover_fill));
    });
}

ui::Element button_face(const ButtonColors& c, const std::optional<FaceHover>& hover, float width, float height) {
    // inner leaves out the 2 ring pixels, and half is the floor of inner / 2. Example, height 30:
    // inner 28 and half 14, giving a highlight of 1, an upper band of 13 at 1, a lower band of 12
    // at 14, and a shade of 2 at 26, which fills 28 exactly.
    const float inner = height - 2;
    const float half = std::floor(inner * 0.5f);
    std::optional<std::string> group;
    if (hover) group = hover->group;
    // first and second index a ButtonColors set, and the same indices pick the hover set's
    // colours.
    auto band = [&](float top, float h, int first, int second) {
        std::optional<ui::Fill> hover_fill;
        if (hover) hover_fill = gradient_background(hover->colors[first], hover->colors[second]);
        return face_band(width, group, top, h, gradient_background(c[first], c[second]), hover_fill);
    };
    return ui::div()
        .place(0, 0, width - 2, inner)
        .child(band(0, 1, 4, 4))
        .child(band(1, half - 1, 0, 1))
        .child(band(half, inner - half - 2, 2, 3))
        .child(band(height - 4, 2, 5, 5));
}

ui::Element push_button(std::string id, std::string label, float left, float top, float width, float height,
                        bool enabled, float font_size, bool bold, const ButtonColors& colors,
                        const ButtonColors& hover_colors) {
    // A disabled button takes every colour from DISABLED: ring, face and label.
    const ButtonColors& c = enabled ? colors : DISABLED;
    // Each button is a hover group of its own, named by where it is and what it says.
    std::string group = fmt::format("b{}:{}:{}", left, top, label);
    std::optional<FaceHover> hover;
    if (enabled) hover = FaceHover{hover_colors, group};
    auto label_box = ui::div()
                         .place(0, 0, width - 2, height - 2)
                         .flex_row()
                         .center()
                         .nowrap()
                         .font_family(FONT)
                         .font_size(font_size)
                         .font_weight(bold ? 700 : 400)
                         .line_height(height - 4)
                         .text_color(color(c[7]))
                         .when(enabled, [&](ui::Element& e) {
                             // Inside the group, the label switches to the hover set's colour 7
                             // together with the face bands.
                             e.group_hover(group, ui::Look().text_color(color(hover_colors[7])));
                         })
                         .child(std::move(label));
    // The outer box is filled with ring colour 6, and the child inset by 1 pixel covers it with
    // the face, leaving a 1-pixel ring. Only an enabled button gets the pointing cursor and drops
    // to 0.8 opacity while pressed.
    return ui::div()
        .place(left, top, width, height)
        .id(std::move(id))
        .group(group)
        .background(color(c[6]))
        .when(enabled,
              [](ui::Element& e) { e.cursor(ui::Cursor::PointingHand).active(ui::Look().opacity(0.8f)); })
        .child(ui::div()
                   .place(1, 1, width - 2, height - 2)
                   .child(button_face(c, hover, width, height))
                   .child(std::move(label_box)));
}

ui::Element icon_button(std::string id, float left, float top, float width, float height, std::string icon_path) {
    // The icon is added after push_button's inner child, so it is drawn above the face, inset by 1
    // pixel like the face. The label is empty, so font size 11 shows nothing.
    return push_button(std::move(id), "", left, top, width, height, true, 11, false, COMMUNITY, COMMUNITY_HOVER)
        .child(ui::div().place(1, 1, width - 2, height - 2).flex_row().center().child(
            ui::svg(std::move(icon_path)).size(32, 32).text_color(color(0xFFFFFF))));
}

ui::Element dropdown_row(float height, const ButtonColors& colors, std::uint32_t chevron_color) {
    // Pinned to the field's top-right corner, 18 pixels wide, with a left border in ring colour 6.
    // Its face is built 19 wide, so the bands are 17 wide and the centred chevron sits in the same
    // 17 pixels.
    return ui::div()
        .absolute()
        .top(0)
        .right(0)
        .size(18, height - 2)
        .border_left(1)
        .border_color(color(colors[6]))
        .child(button_face(colors, std::nullopt, 19, height - 1))
        .child(ui::div().place(0, 0, 17, height - 2).flex_row().center().child(
            ui::svg("icons/chevron.svg").size(9, 5).text_color(color(chevron_color))));
}

namespace {

// The bordered one-line field of a dropdown button and a read-only field, without its colours.
ui::Element field_box(std::string text, float left, float top, float width, float height) {
    // A line height of height - 2 leaves room for the 1-pixel border above and below. Hidden
    // overflow cuts off long text at the field's edges.
    return ui::div()
        .place(left, top, width, height)
        .border(1)
        .flex_row()
        .items_center()
        .padding_left(3)
        .overflow_hidden()
        .nowrap()
        .font_family(FONT)
        .font_size(12)
        .line_height(height - 2)
        .child(std::move(text));
}

// The colours of a field that does not take input.
ui::Element dimmed(ui::Element field) {
    return std::move(field).border_color(color(0x3A332E)).background(color(0x1D1A18)).text_color(color(0x7A7168));
}

}  // namespace

ui::Element dropdown_button(std::string id, std::string label, float left, float top, float width, float height,
                            bool enabled) {
    // Only the enabled branch gets the pointer, the hover border and the PLAIN chevron column. The
    // disabled branch takes the dimmed colours and a DISABLED column.
    auto e = field_box(std::move(label), left, top, width, height).id(std::move(id));
    if (enabled) {
        return std::move(e)
            .border_color(color(0x6B5F55))
            .background(color(0x090807))
            .text_color(color(TEXT_COLOR))
            .cursor(ui::Cursor::PointingHand)
            .hover(ui::Look().border_color(color(0xD34516)))
            .child(dropdown_row(height, PLAIN, 0xEEE8DE));
    }
    return dimmed(std::move(e)).child(dropdown_row(height, DISABLED, 0x6F675F));
}

ui::Element read_only_field(std::string text, float left, float top, float width, float height) {
    return dimmed(field_box(std::move(text), left, top, width, height));
}

ui::Element check_box(std::string id, std::string label, float top, float width, bool checked) {
    // A 14 x 14 mark at (3, 4) inside the 22-pixel row. Checked, it takes the accent gradient and
    // a white check nudged 1 pixel up and left.
    auto mark = ui::div().place(3, 4, 14, 14).border(1);
    if (checked) {
        mark.border_color(color(0x0D0907))
            .background(gradient_background(0xE5561F, 0xA63A12))
            .child(ui::svg("icons/check.svg").place(-1, -1, 14, 14).text_color(color(0xFFFFFF)));
    } else {
        mark.border_color(color(0x6B5F55)).background(color(0x090807));
    }
    // The id is on the row, so clicks on the mark or on the label reach the same listeners.
    return ui::div()
        .place(24, top, width, 22)
        .id(std::move(id))
        .font_family(FONT)
        .font_size(12)
        .cursor(ui::Cursor::PointingHand)
        .child(std::move(mark))
        .child(ui::div()
                   .place(24, 0, width - 24, 22)
                   .flex_row()
                   .items_center()
                   .nowrap()
                   .line_height(22)
                   .text_color(color(TEXT_COLOR))
                   .child(std::move(label)));
}

ui::Element text_label(std::string text, float left, float top, float width, float height, float font_size,
                       bool bold) {
    return text_box(left, top, width, height, font_size).font_weight(bold ? 700 : 400).child(std::move(text));
}

ui::Element text_line(std::string_view text, float left, float top, float width, float height) {
    // Copies the view into an owned string, then builds exactly what text_block builds.
    return text_block(std::string(text), left, top, width, height);
}

ui::Element text_block(std::string text, float left, float top, float width, float height) {
    return text_box(left, top, width, height, 12).overflow_x_hidden().child(std::move(text));
}

ui::Element wide_text_line(std::string_view text, float top, float height) {
    return wide_text(std::string(text), top, height);
}

// The paragraph always starts 114 pixels down; only its height is the caller's.
ui::Element wide_text_block(std::string text, float height) { return wide_text(std::move(text), 114, height); }

ui::Element panel_box(float left, float top, float width, float height) {
    // Background alpha 238 lets a little of what lies behind show through. The child draws a
    // 1-pixel lighter line along the inside of the top edge.
    return ui::div()
        .place(left, top, width, height)
        .border(1)
        .border_color(color(0x090807))
        .background(ui::rgba(0x151211, 238))
        .child(ui::div().place(0, 0, width - 2, 1).background(color(0x3A332E)));
}

ui::Element link_hover(ui::Element e) { return std::move(e).hover(ui::Look().text_color(color(0xC2DEFE))); }

ui::Element tab_hover(ui::Element e) {
    return std::move(e).hover(
        ui::Look().background(gradient_background(0x7F553B, 0x5A3520)).text_color(color(0xFFFFA0)));
}

ui::Element row_hover(ui::Element e) { return std::move(e).hover(ui::Look().background(color(0x2A2420))); }

// Only exact matches of the three paths answer; each returns a copy of the embedded text.
std::optional<std::string> load_asset(std::string_view path) {
    if (path == "icons/chevron.svg") return std::string(assets::chevron_svg);
    if (path == "icons/check.svg") return std::string(assets::check_svg);
    if (path == "icons/discord.svg") return std::string(assets::discord_svg);
    return std::nullopt;
}

// No path has a listing.
std::vector<std::string> list_assets(std::string_view) { return {}; }

ui::AssetSource asset_source() { return {load_asset, list_assets}; }

std::string_view window_icon_png() { return assets::window_icon_png; }

std::vector<std::uint8_t> rgba_to_bgra_pixels(std::span<const std::uint8_t> rgba) {
    // The size is rounded down to whole pixels, so a trailing partial pixel is dropped and rgba[i
    // + 3] never reads past the end. Example: 10 bytes give 8.
    std::vector<std::uint8_t> bgra(rgba.size() / 4 * 4);
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        // Only R and B trade places; G and A stay where they are.
        bgra[i] = rgba[i + 2];
        bgra[i + 1] = rgba[i + 1];
        bgra[i + 2] = rgba[i];
        bgra[i + 3] = rgba[i + 3];
    }
    return bgra;
}

std::vector<std::uint8_t> icon_and_mask(std::uint32_t width, std::uint32_t height) {
    // The mask has 1 bit per pixel, with each row padded to whole 16-pixel words of 2 bytes.
    // Example, 256 x 256: (256 + 15) / 16 = 16 words, or 32 bytes per row, for 8192 bytes in all.
    return std::vector<std::uint8_t>(std::size_t(height) * ((width + 15) / 16) * 2, 0);
}

std::optional<ui::WindowIcon> make_window_icon(std::string_view png) {
    auto image = platform::decode_png(png);
    // A PNG that does not decode yields no icon rather than an empty one.
    if (!image) return std::nullopt;
    return ui::WindowIcon{image->width, image->height, rgba_to_bgra_pixels(image->pixels),
                          icon_and_mask(image->width, image->height)};
}

ui::WindowOptions window_options(std::string title, float width, float height, bool resizable, bool minimizable) {
    ui::WindowOptions options;
    options.title = std::move(title);
    options.app_id = "tolvan-launcher";
    options.size = {width, height};
    options.centered = true;
    options.resizable = resizable;
    options.minimizable = minimizable;
    return options;
}

void set_window_icon(ui::Window& window) {
    if (auto icon = make_window_icon(window_icon_png())) window.set_icon(*icon);
}

}  // namespace tolvan::launcher
