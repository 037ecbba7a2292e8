#pragma once
// The body of the signed-in launcher window: the Home tab (news beside the player panel) and the
// "Tolvan Log" tab, with the tab strip above them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "services/news.hpp"
#include "ui/app.hpp"
#include "ui/element.hpp"

namespace tolvan::launcher {

struct Launcher;

enum class LauncherTab : std::uint8_t { home = 0, log = 1 };

// The body: which tab it shows, and the news of the Home tab.
struct Body {
    LauncherTab tab = LauncherTab::home;
    std::vector<services::Post> posts;
};

// The body for a window of width x height logical pixels.
ui::Element render_launcher_body(const Launcher& view, ui::Window& window, float width, float height);

// The size of the player panel's skin frame, in logical pixels, in a window of `window` logical
// pixels: the body's layout decides the panel's height, and the frame takes two thirds of it.
ui::Size skin_frame_size(ui::Size window);

void on_tab_clicked(Launcher& view, ui::Context& cx, LauncherTab tab);

// A click listener that opens `url` with the system's handler (the browser for web addresses).
std::function<void(ui::Context&)> open_url_click(std::string url);

// One piece of a news paragraph: plain text, or a link (plain when `url` is empty).
struct NewsSegment {
    std::string text;
    std::string url;
    bool operator==(const NewsSegment&) const = default;
};

// The paragraph cut into plain runs and links: "[label](url)" forms and bare addresses, both
// only for http and https.
std::vector<NewsSegment> news_segments(std::string_view text);
// The paragraph as a wrapping row of words; `link_counter` numbers the link words of one body.
ui::Element render_news_paragraph(std::string_view text, int& link_counter);

// "5 Dec 2026" for a date written 2026-12-05; any other text as it stands.
std::string news_date_text(std::string_view date);

// The text's lines, each trimmed; a final line feed gives no empty last line.
std::vector<std::string> trimmed_lines(std::string_view text);

}  // namespace tolvan::launcher
