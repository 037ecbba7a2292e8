/*
 * Drives the home tab's player preview: it loads the skin on a job, spins the model, renders
 * frames off the UI thread and draws the name tag. skin_view_tick_task loops, asking
 * on_skin_view_tick either how long to wait or what to render. It renders in the background, and
 * on_skin_frame installs the frame and marks when the window has drawn it. The loop waits for that
 * mark, then paces to 16 ms, or 10 ms while recently dragged. The drag handlers only record
 * pointer motion, which the next tick consumes.
 */
#include "launcher/player_panel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "launcher/jobs.hpp"
#include "launcher/launcher_view.hpp"
#include "launcher/log_writers.hpp"
#include "launcher/tabs.hpp"
#include "platform/os.hpp"
#include "platform/text.hpp"
#include "render/display.hpp"
#include "services/game_files.hpp"

namespace tolvan::launcher {
namespace {

using namespace std::chrono_literals;

constexpr auto idle_wait = 200ms;
constexpr auto fast_pace_after_drag = 4s;
constexpr auto normal_period = 16ms;
constexpr auto fast_period = 10ms;
constexpr auto frame_shown_poll = 1ms;
constexpr auto frame_shown_limit = 100ms;
constexpr float report_period_seconds = 2.0f;
constexpr std::size_t name_shown_characters = 16;

// round(logical x scale), halves away from zero, brought into the range of 32 bits.
std::uint32_t device_pixels(float logical, float scale) {
    // For example, 100.4 logical at scale 1.25 gives 125.5, rounded to 126; NaN and non-positive
    // values give 0, and values at or above the 32-bit maximum are clamped to it.
    const float v = std::round(logical * scale);
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0f) return 4294967295u;
    return std::uint32_t(v);
}

float seconds_between(Instant from, Instant to) {
    const auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from);
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    // Whole seconds and the remaining nanoseconds are converted apart, e.g. 2.5 s is 2 + 500000000
    // / 1e9.
    return float(whole.count()) + float((d - whole).count()) / 1e9f;
}

// Loads the font once the client jar is there, and draws the tag again only when the name, the
// scale or the font has changed since it was last drawn.
void update_name_tag(PlayerPreview& p, std::string_view player_name, ui::Window& window, float scale) {
    std::error_code ec;
    // While the client jar is missing, each call looks again; once it exists the font is loaded
    // only once, whatever the outcome, until look_for_the_font_again.
    if (!p.font_sheet && !p.font_tried && std::filesystem::is_regular_file(services::client_jar_path(), ec)) {
        p.font_sheet = render::load_font_sheet();
        p.font_tried = true;
    }
    // device_pixels(3, scale) gives 3 at scale 1 and 5 at scale 1.5 (4.5 rounds up); the max keeps
    // it at least 1 at tiny scales.
    const std::uint32_t tag_scale = std::max<std::uint32_t>(1, device_pixels(3, scale));
    NameTagKey key{shown_name(player_name), tag_scale, p.font_sheet.has_value()};
    // The key records whether a font exists, so a font that loads later forces a redraw even with
    // the same name and scale.
    if (key == p.name_tag_key) return;
    p.name_tag_key = std::move(key);
    if (p.name_tag) window.release_image(p.name_tag->id());
    p.name_tag = nullptr;
    p.name_tag_size = {};
    // Without a font the tag stays empty with zero size.
    if (!p.font_sheet) return;
    platform::RgbaImage image = render::render_name_tag(*p.font_sheet, *p.name_tag_key.name, tag_scale);
    // The size is kept in logical units: device pixels divided by the scale.
    p.name_tag_size = {float(image.width) / scale, float(image.height) / scale};
    p.name_tag = render::to_render_image(std::move(image));
}

void report_frame_rate(Launcher& view) {
    FrameRateReport& rate = view.frame_rate;
    ++rate.frames;
    const Instant now = ui::now();
    const float elapsed = seconds_between(rate.since, now);
    if (elapsed < report_period_seconds) return;
    // exchange(0) reads and resets each counter in one step, so each report covers only its own
    // period.
    const float rebuilds = float(rebuild_count.exchange(0));
    const float micros = float(rebuild_micros.exchange(0));
    log_line(view, "skin",
             fmt::format("{} figures a second, the window rebuilt {} times a second, {:.2f} ms each",
                         float(rate.frames) / elapsed, rebuilds / elapsed, (micros / 1000) / std::max(rebuilds, 1.0f)));
    rate.frames = 0;
    rate.since = now;
}

}  // namespace

std::string shown_name(std::string_view name) {
    // A name of at most 16 characters is shown whole; a longer one keeps 13 characters plus "...",
    // 16 in all.
    if (platform::utf8_prefix(name, name_shown_characters).size() == name.size()) return std::string(name);
    // Cut to the length of the longest name, its end marked with dots that the game's font has
    // (the tag draws each byte of the name as one glyph).
    return std::string(platform::utf8_prefix(name, name_shown_characters - 3)) + "...";
}

void load_skin(Launcher& view, ui::Context& cx) {
    PlayerPreview& preview = view.preview;
    // Nothing starts without an account, or when this account's skin is already loading or loaded,
    // so repeated calls start one job per account.
    if (!view.account || preview.skin_profile == view.account->uuid) return;
    const std::string player_id = view.account->uuid;
    preview.skin_profile = player_id;
    preview.skin_status = "Loading your skin...";
    // The previous player's model and frame are dropped, so the tick idles until the new skin
    // arrives.
    preview.player_view.reset();
    preview.skin_frame = nullptr;
    services::JobSlot<SkinResult> slot;
    services::start_job(skin_job, player_id, slot);
    cx.spawn(follow_skin_task(slot, view.self, player_id));
}

void skin_job(std::string player_id, services::JobSlot<SkinResult> slot) {
    slot.store(services::unless_thrown([&] { return services::load_player_skin(player_id); }));
}

ui::Task follow_skin_task(services::JobSlot<SkinResult> slot, ui::WeakView<Launcher> view, std::string player_id) {
    return follow_job<SkinResult>(std::move(slot), std::move(view), 100ms,
                                  [player_id](Launcher& l, ui::Context& cx, SkinResult result) {
                                      on_skin_loaded(l, cx, player_id, std::move(result));
                                  });
}

void on_skin_loaded(Launcher& view, ui::Context& cx, const std::string& player_id, SkinResult result) {
    PlayerPreview& preview = view.preview;
    // A result for an account that is no longer current is dropped, since load_skin has started
    // another job for the new one.
    if (preview.skin_profile != player_id) return;
    if (result) {
        log_line(view, "skin",
                 fmt::format("Loaded your {} skin{}", result->slim ? "slim" : "classic", result->cape ? " and cape" : ""));
        preview.player_view = render::build_player_model(std::move(*result));
    } else {
        log_line(view, "skin", fmt::format("No skin to show: {}", result.error()));
        preview.skin_status = "No skin to show";
    }
    cx.notify();
}

void look_for_the_font_again(PlayerPreview& preview) {
    preview.font_tried = false;
    // Clearing the key's name makes the next update_name_tag see a change and redraw, and clearing
    // font_tried lets it try the font again.
    preview.name_tag_key.name.reset();
}

ui::Task skin_view_tick_task(ui::WindowHandle window, ui::WeakView<Launcher> view) {
    for (;;) {
        const Instant t0 = ui::now();
        auto tick = window.update(view, [](Launcher& l, ui::Window& w, ui::Context&) { return on_skin_view_tick(l, w); });
        // An empty result means the view is gone, which ends the loop.
        if (!tick) co_return;
        if (const auto* wait = std::get_if<SkinWait>(&*tick)) {
            // Idle waits skip both rendering and the frame pacing below.
            co_await ui::timer(wait->duration);
            continue;
        }
        const bool fast = std::get<SkinRenderInput>(*tick).fast;
        // Made before the co_await: g++ 12 frees the captures of a lambda written inside one twice.
        auto render = [input = std::get<SkinRenderInput>(std::move(*tick))] { return render_skin_call(input); };
        platform::RgbaImage frame = co_await ui::background(std::move(render));
        // Shared with the next-frame callback, which sets it to 1 once the window has drawn this
        // frame.
        FrameShown shown = std::make_shared<std::atomic<std::uint8_t>>(0);
        const bool installed = window.update(view, [&](Launcher& l, ui::Window& w, ui::Context& cx) {
            on_skin_frame(l, w, cx, std::move(frame), shown);
        });
        if (!installed) co_return;
        // Never more than one frame ahead of the screen. The window draws the frame once this
        // turn's tasks have run, so the first look comes just after that, on the next turn:
        // a wake-up of its own 1 ms later would only find what this one finds.
        co_await ui::timer(0ms);
        const Instant t1 = ui::now();
        while (shown->load() == 0 && ui::now() - t1 < frame_shown_limit) co_await ui::timer(frame_shown_poll);
        const auto period = fast ? fast_period : normal_period;
        // The period counts from t0, including render and waiting time; for example, an iteration
        // that took 12 ms at normal pace waits 4 ms more.
        if (const auto spent = ui::now() - t0; spent < period) co_await ui::timer(period - spent);
    }
}

SkinTick on_skin_view_tick(Launcher& view, ui::Window& window) {
    SkinSpin& spin = view.spin;
    const Instant now = ui::now();
    const float dt = seconds_between(spin.last_tick, now);
    spin.last_tick = now;
    // The drag is taken even on idle ticks, so motion made on another tab is never applied later.
    const float drag = std::exchange(spin.drag_dx, 0.0f);
    // The fast pace lasts until 4 s after the last tick that saw a drag.
    if (spin.dragging || drag != 0) spin.fast_until = now + fast_pace_after_drag;

    const float scale = window.scale_factor();
    const ui::Size frame = skin_frame_size(window.size());
    const std::uint32_t width = device_pixels(frame.width, scale);
    const std::uint32_t height = device_pixels(frame.height, scale);
    const SkinTick idle = SkinWait{idle_wait};
    // last_tick has already moved, so after an idle stretch dt is about one idle wait rather than
    // the whole stretch.
    if (view.sign_in.state != SignInState::signed_in || view.body.tab != LauncherTab::home) return idle;
    PlayerPreview& preview = view.preview;
    if (view.account) update_name_tag(preview, view.account->name, window, scale);
    // A frame under 16 device pixels on either side is not rendered.
    if (!preview.player_view || width < 16 || height < 16) return idle;

    // dt is capped at 0.25 s, so one late tick cannot jump the rotation far.
    render::step_view_rotation(*preview.player_view, std::min(dt, 0.25f), drag, spin.dragging);
    return SkinRenderInput{*preview.player_view, width, height, now < spin.fast_until};
}

platform::RgbaImage render_skin_call(const SkinRenderInput& input) {
    return render::render_skin(input.view, input.width, input.height);
}

void on_skin_frame(Launcher& view, ui::Window& window, ui::Context& cx, platform::RgbaImage frame, FrameShown shown) {
    // The new image takes the old one's place first, and only then is the old one released from
    // the window.
    if (ui::ImageRef old = std::exchange(view.preview.skin_frame, render::to_render_image(std::move(frame))))
        window.release_image(old->id());
    // The environment is read on every frame; the report is made only while TOLVAN_FPS is set.
    if (platform::env_var("TOLVAN_FPS")) report_frame_rate(view);
    cx.notify();
    // The callback owns its own reference to the flag, so the flag stays valid even after the task
    // has stopped waiting.
    window.on_next_frame([shown = std::move(shown)] { shown->store(1); });
}

void on_skin_drag_start(Launcher& view, const ui::MouseEvent& event) {
    view.spin.dragging = true;
    view.spin.drag_x = event.position.x;
}

void on_skin_drag_move(Launcher& view, const ui::MouseEvent& event) {
    SkinSpin& spin = view.spin;
    if (!spin.dragging) return;
    // Motion adds up between ticks, so every move event within one tick counts.
    spin.drag_dx += event.position.x - spin.drag_x;
    spin.drag_x = event.position.x;
}

void on_skin_drag_end(Launcher& view) { view.spin.dragging = false; }

}  // namespace tolvan::launcher
