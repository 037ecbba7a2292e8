#pragma once
// The look every window of the launcher shares: warm, dark, bevelled. Builders turn a few
// arguments into a ready element, placed absolutely in logical pixels from the parent's padding
// box; the caller adds it to its own box (later children are drawn on top), attaches listeners to
// the element that carries the id it gave, and may refine the element's style further.
//
// The builders are pure: they keep no state and read no view.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app.hpp"
#include "ui/element.hpp"
#include "ui/window.hpp"

namespace tolvan::launcher {

// The eight colours of a bevelled button, each 0x00RRGGBB:
//   0, 1  top and bottom of the face's upper band    2, 3  top and bottom of its lower band
//   4     the 1-pixel highlight along the face's top  5     the 2-pixel shade along its bottom
//   6     the 1-pixel ring around the face            7     the label (text and icon)
using ButtonColors = std::array<std::uint32_t, 8>;

// The main action of a window (play, confirm), and while it is hovered.
inline constexpr ButtonColors ACCENT = {0xE5561F, 0xCF4616, 0xB83C10, 0x96300B, 0xFF9A68, 0x6B2005, 0x0D0907, 0xFFFFFF};
inline constexpr ButtonColors ACCENT_HOVER = {0xF26A30, 0xDD5421, 0xC9481A, 0xA63A12,
                                              0xFFC6A2, 0x7D2A0A, 0x0D0907, 0xFFFFA0};
// Every other button.
inline constexpr ButtonColors PLAIN = {0x574F4A, 0x49423E, 0x39332E, 0x2C2724, 0x7D7066, 0x1A1614, 0x090807, 0xEEE8DE};
inline constexpr ButtonColors PLAIN_HOVER = {0x956343, 0x7F553B, 0x6F4227, 0x5A3520,
                                             0xFFB06A, 0x3A2212, 0x0D0907, 0xFFFFA0};
// The community button only.
inline constexpr ButtonColors COMMUNITY = {0x7684FF, 0x5865F2, 0x4B57D8, 0x3B46B5,
                                           0xAEB7FF, 0x29308F, 0x0D0907, 0xFFFFFF};
inline constexpr ButtonColors COMMUNITY_HOVER = {0x8E9AFF, 0x6C79F6, 0x5D69E8, 0x4854C7,
                                                 0xD2D7FF, 0x343CA6, 0x0D0907, 0xFFFFFF};
// Any button that is not enabled, whatever its own set.
inline constexpr ButtonColors DISABLED = {0x2E2A27, 0x282523, 0x272421, 0x262321,
                                          0x37322E, 0x1D1A18, 0x0C0B0A, 0x6F675F};

inline constexpr std::uint32_t TEXT_COLOR = 0xEEE8DE;
inline constexpr const char* FONT = "Segoe UI";

// A button face's hover: its colours and the hover group that switches to them.
struct FaceHover {
    ButtonColors colors;
    std::string group;
};

// A push button: the outer element carries the id and the hover group. Not enabled, it shows
// DISABLED and neither hovers nor dims when pressed (its listeners still hear clicks).
ui::Element push_button(std::string id, std::string label, float left, float top, float width, float height,
                        bool enabled, float font_size, bool bold, const ButtonColors& colors,
                        const ButtonColors& hover_colors);
// A label-less COMMUNITY button with a white 32 x 32 SVG icon centred on it.
ui::Element icon_button(std::string id, float left, float top, float width, float height, std::string icon_path);
// A bordered field that shows the label and a chevron column at its right edge.
ui::Element dropdown_button(std::string id, std::string label, float left, float top, float width, float height,
                            bool enabled);
// The chevron column of a dropdown button.
ui::Element dropdown_row(float height, const ButtonColors& colors, std::uint32_t chevron_color);
// A field that shows a text the user cannot change here (a folder chosen elsewhere): the bordered
// field of a dropdown button without its chevron, dimmed as a disabled one is, the text on one
// line and cut off at the field's edges.
ui::Element read_only_field(std::string text, float left, float top, float width, float height);
// A check box row at the left edge of the wizard's content area.
ui::Element check_box(std::string id, std::string label, float top, float width, bool checked);

// One line of text, vertically centred in its box; not cut by the box.
ui::Element text_label(std::string text, float left, float top, float width, float height, float font_size,
                       bool bold);
// One line of 12-pixel text, vertically centred, cut off at the box's right edge.
ui::Element text_line(std::string_view text, float left, float top, float width, float height);
// The same, for a text the caller has just made and hands over.
ui::Element text_block(std::string text, float left, float top, float width, float height);
// A 472-pixel-wide paragraph of wrapping 13-pixel text at the left of the wizard's content area.
ui::Element wide_text_line(std::string_view text, float top, float height);
ui::Element wide_text_block(std::string text, float height);

// A fill from the top colour down to the bottom colour.
ui::Fill gradient_background(std::uint32_t top, std::uint32_t bottom);
// The face of a button of width x height: four bands inside its 1-pixel ring.
ui::Element button_face(const ButtonColors& colors, const std::optional<FaceHover>& hover, float width, float height);
// One band of a face: (0, top), (width - 2) x height.
ui::Element face_band(float width, const std::optional<std::string>& group, float top, float height, ui::Fill fill,
                      const std::optional<ui::Fill>& hover_fill);
// The bordered dark panel (the sign-in card).
ui::Element panel_box(float left, float top, float width, float height);

// The element with its hover style replaced: link text, tab, list row.
ui::Element link_hover(ui::Element e);
ui::Element tab_hover(ui::Element e);
ui::Element row_hover(ui::Element e);

// The program's asset source: the embedded SVG icons by path ("icons/discord.svg",
// "icons/chevron.svg", "icons/check.svg"); nothing for any other path.
std::optional<std::string> load_asset(std::string_view path);
std::vector<std::string> list_assets(std::string_view path);
ui::AssetSource asset_source();

// The embedded 256 x 256 window icon, also the logo of the sign-in card and the setup wizard.
std::string_view window_icon_png();
// The same 4-byte pixels in the order B, G, R, A.
std::vector<std::uint8_t> rgba_to_bgra_pixels(std::span<const std::uint8_t> rgba);
// The all-zero AND mask of a 32-bit icon: h x ((w + 15) / 16) x 2 bytes.
std::vector<std::uint8_t> icon_and_mask(std::uint32_t width, std::uint32_t height);
// The icon made from PNG bytes; none when they do not decode.
std::optional<ui::WindowIcon> make_window_icon(std::string_view png);
// Gives the window the embedded icon as its small and big icon; a failure leaves the system's.
void set_window_icon(ui::Window& window);

// The options every window of the program shares: centred, with the application id
// "tolvan-launcher"; whether the user may resize and minimise it is the window's own.
ui::WindowOptions window_options(std::string title, float width, float height, bool resizable, bool minimizable);

}  // namespace tolvan::launcher
