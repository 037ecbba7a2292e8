/*
 * Builds the launcher body beneath the window's bar: a bordered content panel with the two tabs
 * drawn over its top edge. The panel holds either the log view or the Home page, which is the news
 * column beside the player panel. The log makes only the rows in sight and puts spacers around
 * them. News posts are split into paragraphs and bullet lists, and each paragraph into word
 * elements, with bracketed links and bare web addresses turned into clickable words. A link
 * counter passed by reference through render_post and render_news_paragraph gives each link word
 * its own element id across the whole column.
 */
#include "launcher/tabs.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "launcher/kit.hpp"
#include "launcher/launcher_view.hpp"
#include "launcher/log_writers.hpp"
#include "launcher/player_panel.hpp"
#include "platform/text.hpp"
#include "ui/text_engine.hpp"

namespace tolvan::launcher {
namespace {

constexpr std::uint32_t panel_fill = 0x151211;
constexpr std::uint32_t panel_border = 0x090807;
constexpr std::uint32_t muted_text = 0x9A9086;

// `label` is both the shown text and the element id; `left` and `width` are in pixels within the
// body's root.
struct Tab {
    const char* label;
    LauncherTab value;
    float left;
    float width;
};
// Home spans x 6 to 86 and the log tab starts 6 pixels after it, at 92.
constexpr std::array<Tab, 2> tabs = {{{"Home", LauncherTab::home, 6, 80}, {"Tolvan Log", LauncherTab::log, 92, 104}}};

ui::Color color(std::uint32_t rgb) { return ui::rgb(rgb); }

// The content panel's inner height in a window `window_height` high: the tabs above it and the
// bar below it take the rest.
float body_inner_height(float window_height) { return window_height - 97; }

// Only these two prefixes count as web addresses, for bracketed links and bare ones alike.
bool is_web_address(std::string_view text) { return text.starts_with("https://") || text.starts_with("http://"); }

ui::Element render_tab(const Tab& tab, const Launcher& view) {
    const bool selected = view.body.tab == tab.value;
    // Both kinds of tab end at y 34, where the content panel begins. The selected tab starts 2
    // pixels higher and is 30 tall. With no bottom border and the panel's fill, it joins the panel
    // below it.
    auto e = ui::div()
                 .place(tab.left, selected ? 4 : 6, tab.width, selected ? 30 : 28)
                 .id(tab.label)
                 .border(1)
                 .border_bottom(0)
                 .border_color(color(panel_border))
                 .flex_row()
                 .center()
                 .font_family(FONT)
                 .font_size(12)
                 .nowrap()
                 .child(tab.label);
    if (selected) return std::move(e).background(color(panel_fill)).text_color(color(TEXT_COLOR));
    return tab_hover(std::move(e)
                         .background(gradient_background(0x4B4440, 0x2C2724))
                         .text_color(color(0xB8AEA2))
                         .cursor(ui::Cursor::PointingHand)
                         .on_click(view.self, [value = tab.value](Launcher& l, ui::Context& cx) {
                             on_tab_clicked(l, cx, value);
                         }));
}

constexpr float log_row_height = 17;
constexpr float log_padding = 6;
constexpr float log_font_size = 12;

// No screen is wide enough to show more characters of one row than this.
constexpr std::size_t log_row_characters = 4096;

// The part of a log line that can be seen in `width` pixels: every character of the log's font
// is at least half its size wide, so no more than this many can show. A line that the text engine
// would take whole (one that turns its direction, say) is still taken only as far as any row
// could reach: its cost stays that of a row, however long the line.
std::string_view visible_part(std::string_view line, float width) {
    // The character cap bounds the work first; then a width of 600 lets through ceil(600 / 6) + 4
    // = 104 characters.
    return ui::visible_prefix(platform::utf8_prefix(line, log_row_characters),
                              std::size_t(std::ceil(width / (log_font_size / 2))) + 4);
}

// The log shows its last rows, but makes (and so shapes) only those in sight and as much of each
// as fits; the rows above and below are empty space of their height, so the column scrolls just
// as if all of them were there. A turn of the wheel draws the log again at its new place.
ui::Element render_log(const Launcher& view, float width, float height) {
    const std::vector<std::string>& lines = view.log.lines;
    // Only the last log_lines_shown lines take part; `first` is their index in `lines` and `count`
    // is how many there are.
    const std::size_t first = lines.size() > log_lines_shown ? lines.size() - log_lines_shown : 0;
    const std::size_t count = lines.size() - first;
    // The column's full height with every row present. For example, 100 rows give 1712, and in a
    // panel 400 high the largest offset `end` is 1312.
    const float content = float(count) * log_row_height + 2 * log_padding;
    const float end = std::max(0.0f, content - height);
    const ui::ScrollHandle& scroll = view.log.scroll;
    // While the handle is about to jump to the end, the rows are chosen for that end position.
    // Otherwise a stored offset is clamped into range, which also covers the log having become
    // shorter.
    const float offset = scroll.follow_end_pending() ? end : std::clamp(scroll.offset(), 0.0f, end);
    // Maps a y in the column to a row index after the top padding, clamped to 0..count; y 40 gives
    // floor(34 / 17) = 2.
    const auto row_at = [&](float y) {
        return std::size_t(std::clamp(std::floor((y - log_padding) / log_row_height), 0.0f, float(count)));
    };
    // A row more on each side, for glyphs that stand out of their row.
    const std::size_t top = row_at(offset) > 0 ? row_at(offset) - 1 : 0;
    const std::size_t bottom = std::min(count, row_at(offset + height) + 2);

    auto column = ui::div()
                      .flex_col()
                      .padding(log_padding)
                      .font_family("Consolas")
                      .font_size(log_font_size)
                      .text_color(color(TEXT_COLOR));
    // The spacers above and below keep the column as tall as all `count` rows, so the scroll range
    // and position match the full log.
    if (top > 0) column.child(ui::div().height(float(top) * log_row_height));
    for (std::size_t i = top; i < bottom; ++i) {
        const std::string& line = lines[first + i];
        column.child(ui::div()
                         .height(log_row_height)
                         .line_height(log_row_height)
                         .nowrap()
                         .when(line.find("[error]") != std::string::npos,
                               [](ui::Element& e) { e.text_color(color(0xFF7B66)); })
                         .child(std::string(visible_part(line, width))));
    }
    if (bottom < count) column.child(ui::div().height(float(count - bottom) * log_row_height));
    return ui::div()
        .id("log")
        .place(0, 0, width, height)
        .overflow_y_scroll()
        .track_scroll(view.log.scroll)
        .on_wheel(view.self, [](Launcher&, ui::Context& cx) { cx.notify(); })
        .child(std::move(column));
}

ui::Element render_post(const services::Post& post, int& link_counter) {
    auto heading = ui::div()
                       .flex_row()
                       .items_center()
                       .gap(10)
                       .child(ui::div().font_size(17).font_weight(700).child(post.title))
                       .child(ui::div().font_size(12).text_color(color(0xC9BFB3)).child(news_date_text(post.date)));
    auto e = ui::div().flex_col().gap(5).child(std::move(heading));
    // The body is split on blank lines ("\n\n"). A piece whose every line starts with "- " becomes
    // bullets with that prefix removed; any other piece has its lines joined with single spaces
    // into one wrapping paragraph.
    std::string_view body = post.body;
    for (;;) {
        const std::size_t cut = body.find("\n\n");
        const std::string_view piece = platform::trim_unicode_whitespace(body.substr(0, cut));
        if (!piece.empty()) {
            const std::vector<std::string> lines = trimmed_lines(piece);
            const bool bullets = std::ranges::all_of(lines, [](const std::string& l) { return l.starts_with("- "); });
            if (bullets) {
                for (const std::string& line : lines) {
                    e.child(ui::div().flex_row().gap(5).padding_left(12).child("\u2022").child(render_news_paragraph(
                        platform::trim_unicode_whitespace(std::string_view(line).substr(2)), link_counter)));
                }
            } else {
                e.child(render_news_paragraph(fmt::format("{}", fmt::join(lines, " ")), link_counter));
            }
        }
        if (cut == std::string_view::npos) break;
        // Both newlines are skipped; a third newline stays at the next piece's start and the trim
        // removes it.
        body.remove_prefix(cut + 2);
    }
    return e;
}

// `width` is the window's: the news area leaves room for the player panel at its right.
ui::Element render_news(const std::vector<services::Post>& posts, float width, float height) {
    // The news area ends at width - 304, where the player panel begins; the text column is 28
    // pixels narrower than the area.
    auto area = ui::div().id("notes").place(0, 0, width - 304, height);
    if (posts.empty()) {
        return std::move(area)
            .flex_col()
            .center()
            .gap(6)
            .font_family(FONT)
            .child(ui::div().font_size(22).font_weight(700).text_color(color(TEXT_COLOR)).child("Tolvan"))
            .child(ui::div().font_size(13).text_color(color(muted_text)).child("Nothing posted yet."));
    }
    auto column = ui::div()
                      .width(width - 332)
                      .padding(14)
                      .flex_col()
                      .gap(18)
                      .font_family(FONT)
                      .font_size(13)
                      .text_color(color(TEXT_COLOR));
    // Starting from zero on each render gives the same posts the same link ids every time.
    int link_counter = 0;
    for (const services::Post& post : posts) column.child(render_post(post, link_counter));
    return std::move(area).overflow_y_scroll().child(std::move(column));
}

// `frame` is the skin frame's size, `skin_frame_size` of the window.
ui::Element render_player_panel(const Launcher& view, float width, float height, ui::Size frame) {
    const float p = height;
    const float fh = frame.height;
    const PlayerPreview& preview = view.preview;
    // The name tag's height, or 24 for the text label drawn when there is no tag image.
    const float e = preview.name_tag ? preview.name_tag_size.height : 24;
    auto panel = ui::div()
                     .id("player")
                     .place(width - 304, 0, 290, p)
                     .background(color(0x181413))
                     .border_left(1)
                     .border_color(color(0x2C2724))
                     .cursor(ui::Cursor::OpenHand)
                     .on_mouse_down(view.self, on_skin_drag_start)
                     .on_mouse_move(view.self, on_skin_drag_move)
                     .on_mouse_up(view.self, on_skin_drag_end);
    // Without an account the panel asks the player to log in; with an account but no frame yet, it
    // shows `skin_status`.
    if (!view.account || !preview.skin_frame) {
        std::string message = view.account ? preview.skin_status : "Log in to see your player";
        return std::move(panel).child(
            text_block(std::move(message), 0, p / 2 - 10, 290, 20).justify_center().text_color(color(muted_text)));
    }
    // Centres the tag, an 8-pixel gap and the frame, with at least 8 above. A window 500 high
    // gives p = 403 and fh = 266; with e = 24, y0 = (403 - 298) / 2 = 52.5.
    const float y0 = std::max((p - (e + 8 + fh)) / 2, 8.0f);
    if (preview.name_tag) {
        const float tag_width = preview.name_tag_size.width;
        // Centred in 289 pixels, the panel's 290 minus its left border.
        panel.child(ui::img(preview.name_tag).place((289 - tag_width) / 2, y0, tag_width, e));
    } else {
        panel.child(ui::div().place(0, y0, 289, e).flex_row().justify_center().child(
            ui::div()
                .height(e)
                .padding_x(8)
                .flex_row()
                .items_center()
                .background(ui::rgba(0x000000, 64))
                .font_family(FONT)
                .font_size(15)
                .text_color(color(0xFFFFFF))
                .child(shown_name(view.account->name))));
    }
    // (289 - 240) / 2 = 24.5 centres the 240-wide frame under the tag.
    return std::move(panel).child(ui::img(preview.skin_frame).place(24.5f, y0 + e + 8, 240, fh));
}

// An unsigned decimal number with an optional leading "+" that fits in 32 bits.
std::optional<std::uint32_t> date_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The digit check already rejects signs and spaces, so from_chars fails here only on a value
    // above 32 bits; "+07" gives 7 and "+" alone gives nothing.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

ui::Element render_launcher_body(const Launcher& view, ui::Window&, float width, float height) {
    // The content panel is 12 narrower and 95 shorter than the window; its 1-pixel borders take 2
    // more from each, giving the inner size.
    const float inner_width = width - 14, inner_height = body_inner_height(height);
    auto content = ui::div()
                       .place(6, 34, width - 12, height - 95)
                       .border(1)
                       .border_color(color(panel_border))
                       .background(color(panel_fill))
                       .overflow_hidden();
    if (view.body.tab == LauncherTab::log) {
        content.child(render_log(view, inner_width, inner_height));
    } else {
        content.child(ui::div()
                          .place(0, 0, inner_width, inner_height)
                          .child(render_news(view.body.posts, width, inner_height))
                          .child(render_player_panel(view, width, inner_height, skin_frame_size({width, height}))));
    }
    // The root stops 59 pixels above the window's bottom, leaving that height to the bar.
    auto root = ui::div().place(0, 0, width, height - 59).child(std::move(content));
    for (const Tab& tab : tabs) root.child(render_tab(tab, view));
    return root;
}

// The frame is always 240 wide and 66% of the inner height, rounded; a window 500 high gives
// round(403 * 0.66) = 266.
ui::Size skin_frame_size(ui::Size window) { return {240, std::round(body_inner_height(window.height) * 0.66f)}; }

void on_tab_clicked(Launcher& view, ui::Context& cx, LauncherTab tab) {
    view.body.tab = tab;
    cx.notify();
}

// The closure owns the URL, so it stays valid for as long as the click handler lives.
std::function<void(ui::Context&)> open_url_click(std::string url) {
    return [url = std::move(url)](ui::Context& cx) { cx.app().open_url(url); };
}

// Plain characters gather in `pending` and are flushed as one segment before each link. A
// "[label](url)" with a web address and no '[' in the label becomes a link showing the label. A
// bare web address becomes a link showing itself. A '[' that forms no valid link is kept as plain
// text, one character at a time.
std::vector<NewsSegment> news_segments(std::string_view text) {
    std::vector<NewsSegment> segments;
    std::string pending;
    auto flush = [&] {
        if (!pending.empty()) segments.push_back({std::exchange(pending, {}), {}});
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '[') {
            const std::size_t middle = text.find("](", i + 1);
            // The ')' is searched for only after the "](", so a bracket that is never closed stays
            // plain text.
            const std::size_t close = middle == std::string_view::npos ? middle : text.find(')', middle + 2);
            if (close != std::string_view::npos) {
                const std::string_view label = text.substr(i + 1, middle - i - 1);
                const std::string_view url = text.substr(middle + 2, close - middle - 2);
                if (is_web_address(url) && label.find('[') == std::string_view::npos) {
                    flush();
                    segments.push_back({std::string(label), std::string(url)});
                    i = close + 1;
                    continue;
                }
            }
        } else if (is_web_address(text.substr(i))) {
            std::size_t end = i;
            while (end < text.size() && !platform::white_space_at(text, end)) ++end;
            while (std::string_view(",.!):;?]").find(text[end - 1]) != std::string_view::npos) --end;
            flush();
            const std::string url(text.substr(i, end - i));
            segments.push_back({url, url});
            i = end;
            continue;
        }
        pending += text[i++];
    }
    flush();
    return segments;
}

ui::Element render_news_paragraph(std::string_view text, int& link_counter) {
    // Each word is its own wrapping child with 3.5-pixel gaps, so lines break only between words
    // and the spaces themselves are never drawn. A link label of several words becomes several
    // underlined words that all open the same URL.
    auto row = ui::div().flex_row().flex_wrap().gap_x(3.5f).gap_y(0);
    for (const NewsSegment& segment : news_segments(text)) {
        for (std::string_view word : platform::split_unicode_whitespace(segment.text)) {
            if (segment.url.empty()) {
                row.child(ui::text(std::string(word)));
                continue;
            }
            row.child(link_hover(ui::div()
                                     .id(fmt::format("news-link-{}", ++link_counter))
                                     .text_color(color(0x8CC2FF))
                                     .underline()
                                     .cursor(ui::Cursor::PointingHand)
                                     .on_click(open_url_click(segment.url))
                                     .child(std::string(word))));
        }
    }
    return row;
}

std::string news_date_text(std::string_view date) {
    static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Parts are split on every '-'. A date turns into "day month-abbreviation year" only with
    // exactly three parts, a first part four characters long, a month from 1 to 12 and a day from
    // 1 to 31. Anything else is returned as given, untrimmed.
    const std::string_view trimmed = platform::trim_unicode_whitespace(date);
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dash = trimmed.find('-', start);
        parts.push_back(trimmed.substr(start, dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    if (parts.size() == 3 && parts[0].size() == 4) {
        const auto month = date_number(parts[1]);
        const auto day = date_number(parts[2]);
        if (month && *month >= 1 && *month <= 12 && day && *day >= 1 && *day <= 31)
            return fmt::format("{} {} {}", *day, months[*month - 1], parts[0]);
    }
    return std::string(date);
}

// Splits on '\n' and drops a '\r' only when a '\n' follows it, then trims each line. Empty text
// gives no lines, a trailing newline adds no empty last line, and blank lines inside the text stay
// as empty strings.
std::vector<std::string> trimmed_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(platform::trim_unicode_whitespace(line));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace tolvan::launcher
