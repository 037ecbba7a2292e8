#pragma once
// What the Home tab's player panel shows: the player's skin, fetched on a job thread, as a turning
// figure rendered frame by frame off the UI thread, with the name tag in the game's font above it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "render/nametag.hpp"
#include "render/skinview.hpp"
#include "services/job_slot.hpp"
#include "services/skins.hpp"
#include "ui/app.hpp"
#include "ui/task.hpp"

namespace tolvan::launcher {

struct Launcher;

using Instant = std::chrono::steady_clock::time_point;

// What the name tag was drawn from.
struct NameTagKey {
    std::optional<std::string> name;
    std::uint32_t scale = 0;
    bool font = false;
    bool operator==(const NameTagKey&) const = default;
};

// What the panel shows: the figure made from the skin loaded last, its newest frame, and the name
// tag in the game's font.
struct PlayerPreview {
    std::optional<render::PlayerView> player_view;
    ui::ImageRef skin_frame;                  // null until a frame is installed
    std::optional<std::string> skin_profile;  // the player whose skin was loaded last
    std::string skin_status;                  // shown while there is no figure
    std::optional<render::FontSheet> font_sheet;
    bool font_tried = false;
    ui::ImageRef name_tag;   // null when there is none
    ui::Size name_tag_size;  // logical pixels
    NameTagKey name_tag_key;
};

// The figure's turn under the pointer, and the frame loop's pace that follows it.
struct SkinSpin {
    bool dragging = false;
    float drag_x = 0;    // the pointer's last x while dragging, logical pixels
    float drag_dx = 0;   // dragged since the last tick
    Instant fast_until;  // the loop keeps its fast pace until then
    Instant last_tick;
};

// The frame-rate report's current period, reported when TOLVAN_FPS is set.
struct FrameRateReport {
    Instant since;
    std::uint32_t frames = 0;
};

using SkinResult = std::expected<services::PlayerSkin, std::string>;

// A player's name as the window draws it (the name tag, the bar, the card and its list): whole up
// to 16 characters, the longest the game gives out, else cut to that length, its first 13 and
// "...". The profile answer may hold any name, and what a name costs to draw grows with its length.
std::string shown_name(std::string_view name);

// Starts loading the current account's skin unless it is the player loaded last.
void load_skin(Launcher& view, ui::Context& cx);
void skin_job(std::string player_id, services::JobSlot<SkinResult> slot);
ui::Task follow_skin_task(services::JobSlot<SkinResult> slot, ui::WeakView<Launcher> view, std::string player_id);
// A result for a player other than the one loaded last is dropped: that player's load was
// overtaken by a later one.
void on_skin_loaded(Launcher& view, ui::Context& cx, const std::string& player_id, SkinResult result);
// After a build: the new client jar may bring the font, so the next tick looks for it again and
// draws the name tag anew.
void look_for_the_font_again(PlayerPreview& preview);

// One frame to render: a copy of the figure after this tick's spin step, in device pixels.
struct SkinRenderInput {
    render::PlayerView view;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool fast = false;  // the tick came while the fast pace was on
};
struct SkinWait {
    std::chrono::milliseconds duration;
};
using SkinTick = std::variant<SkinWait, SkinRenderInput>;
// Set once the window has drawn the frame it was made for.
using FrameShown = std::shared_ptr<std::atomic<std::uint8_t>>;

// The frame loop, for the life of the window.
ui::Task skin_view_tick_task(ui::WindowHandle window, ui::WeakView<Launcher> view);
SkinTick on_skin_view_tick(Launcher& view, ui::Window& window);
platform::RgbaImage render_skin_call(const SkinRenderInput& input);
void on_skin_frame(Launcher& view, ui::Window& window, ui::Context& cx, platform::RgbaImage frame, FrameShown shown);

// The player panel's pointer listeners; they only gather the drag for the next tick.
void on_skin_drag_start(Launcher& view, const ui::MouseEvent& event);
void on_skin_drag_move(Launcher& view, const ui::MouseEvent& event);
void on_skin_drag_end(Launcher& view);

}  // namespace tolvan::launcher
