#pragma once
// What the Home tab's player panel shows: the player's skin, fetched on a job thread, as a turning
// figure rendered frame by frame off the UI thread, with the name tag in the game's font above it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "launcher/launcher_view.hpp"
#include "services/job_slot.hpp"
#include "services/skins.hpp"
#include "ui/task.hpp"

namespace tolvan::launcher {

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
