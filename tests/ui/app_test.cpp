#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "gate.hpp"
#include "scene.hpp"
#include "ui/app.hpp"
#include "ui/executor.hpp"

using namespace tolvan;
using namespace std::chrono_literals;
using test::Gate;
using test::show;

namespace {

struct Counter {
    int value = 0;
    int renders = 0;
};

ui::Element render_counter(Counter& c) {
    ++c.renders;  // a render may write to its view; that is no notify
    return ui::div().child(std::to_string(c.value));
}

ui::WindowHandle open_counter(ui::App& app, ui::View<Counter>& out) {
    ui::WindowOptions options;
    options.title = "counter";
    options.size = {100, 50};
    auto handle = app.open_window(options, [&](ui::Window&, ui::Context&) {
        out = ui::make_view(Counter{}, render_counter);
        return ui::AnyView(out);
    });
    app.run_until_idle();
    return *handle;
}

ui::Task tick_every(std::chrono::milliseconds period, int times, std::vector<std::chrono::milliseconds>& seen) {
    const auto start = ui::now();
    for (int i = 0; i < times; ++i) {
        seen.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(ui::now() - start));
        co_await ui::timer(period);
    }
}

}  // namespace

TEST(Tasks, TimersWakeTheirTaskOnTimeOnTheApplicationsClock) {
    auto app = ui::App::create_headless();
    std::vector<std::chrono::milliseconds> fast, slow;
    app->spawn(tick_every(100ms, 5, fast));
    app->spawn(tick_every(250ms, 5, slow));
    app->run_until_idle();
    EXPECT_EQ(fast, std::vector<std::chrono::milliseconds>{0ms});  // the first look is made at once
    app->advance(520ms);
    EXPECT_EQ(fast, (std::vector<std::chrono::milliseconds>{0ms, 100ms, 200ms, 300ms, 400ms}));
    EXPECT_EQ(slow, (std::vector<std::chrono::milliseconds>{0ms, 250ms, 500ms}));
    app->advance(1s);
    EXPECT_EQ(app->executor().live_tasks(), 0u);
}

struct BackgroundProbe {
    std::thread::id worker;
    std::thread::id resumed_on;
    std::optional<std::string> result;
    bool done = false;
};

ui::Task probe_background(BackgroundProbe& probe) {
    probe.result = co_await ui::background([&probe] {
        probe.worker = std::this_thread::get_id();
        return std::string("signed in");
    });
    probe.resumed_on = std::this_thread::get_id();
    co_await ui::background([] {});  // a call with no result
    probe.done = true;
}

TEST(Tasks, BackgroundWorkReturnsItsResultToTheTaskOnTheUiThread) {
    auto app = ui::App::create_headless();
    BackgroundProbe probe;
    app->spawn(probe_background(probe));
    ASSERT_TRUE(app->run_until([&] { return probe.done; }, 10s));
    EXPECT_EQ(probe.result, "signed in");
    EXPECT_NE(probe.worker, std::this_thread::get_id());
    EXPECT_EQ(probe.resumed_on, std::this_thread::get_id());
}

ui::Task wait_at(Gate& gate, int& done) {
    co_await ui::background([&gate] { gate.wait(); });
    ++done;
}

ui::Task quick_call(bool& done) {
    co_await ui::background([] { return 42; });
    done = true;
}

TEST(Tasks, LongBlockingCallsNeverHoldUpOtherBackgroundWork) {
    auto app = ui::App::create_headless();
    Gate gate;
    int blocked_done = 0;
    bool render_done = false;
    for (int i = 0; i < 3; ++i) app->spawn(wait_at(gate, blocked_done));
    app->run_until_idle();
    ASSERT_TRUE(gate.wait_for_waiters(3));
    app->spawn(quick_call(render_done));
    EXPECT_TRUE(app->run_until([&] { return render_done; }, 10s));
    EXPECT_EQ(blocked_done, 0);
    gate.open();
    EXPECT_TRUE(app->run_until([&] { return blocked_done == 3; }, 10s));
}

TEST(Tasks, ATaskHoldingAWeakViewEndsQuietlyOnceTheWindowHasClosed) {
    auto app = ui::App::create_headless();
    ui::View<Counter> view;
    auto window = open_counter(*app, view);
    int ticks = 0;
    app->spawn([](ui::WeakView<Counter> weak, int& ticks) -> ui::Task {
        while (weak.update([&](Counter& c, ui::Context& cx) {
            ++c.value;
            cx.notify();
        })) {
            ++ticks;
            co_await ui::timer(100ms);
        }
    }(view.downgrade(), ticks));
    app->advance(250ms);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(view.read().value, 3);
    window.update([](ui::Window& w, ui::Context&) { w.remove(); });
    view = {};
    app->advance(500ms);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(app->executor().live_tasks(), 0u);
    EXPECT_FALSE(window.is_open());
}

TEST(Tasks, TasksStillWaitingWhenTheApplicationEndsAreDestroyed) {
    auto flag = std::make_shared<int>(0);
    {
        auto app = ui::App::create_headless();
        app->spawn([](std::shared_ptr<int> held) -> ui::Task {
            co_await ui::timer(1h);
            *held = 1;
        }(flag));
        app->run_until_idle();
        EXPECT_EQ(flag.use_count(), 2);
    }
    EXPECT_EQ(flag.use_count(), 1);
    EXPECT_EQ(*flag, 0);
}

ui::Task three_minutes_then_quit(ui::App& app, std::vector<std::chrono::milliseconds>& seen) {
    const auto t0 = ui::now();
    for (int i = 0; i < 3; ++i) {
        co_await ui::timer(std::chrono::minutes(1));
        seen.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(ui::now() - t0));
    }
    app.quit();
}

TEST(Tasks, RunEndsWhenQuitIsAskedAndAHeadlessClockJumpsToEachTimer) {
    auto app = ui::App::create_headless();
    const auto start = app->now();
    std::vector<std::chrono::milliseconds> seen;
    app->run([&](ui::Context& cx) { cx.spawn(three_minutes_then_quit(cx.app(), seen)); });
    EXPECT_TRUE(app->quitting());
    EXPECT_EQ(seen, (std::vector<std::chrono::milliseconds>{60000ms, 120000ms, 180000ms}));
    EXPECT_EQ(app->now() - start, 3min);
}

TEST(Views, NotifyRedrawsTheWindowsShowingTheViewAndNothingElseDoes) {
    auto app = ui::App::create_headless();
    ui::View<Counter> view;
    auto handle = open_counter(*app, view);
    ui::Window& w = *app->window(handle.id());
    const auto frames = w.frames_drawn();
    EXPECT_EQ(view.read().renders, 1);

    view.update([](Counter& c, ui::Context&) { c.value = 5; });
    app->run_until_idle();
    EXPECT_EQ(w.frames_drawn(), frames);
    EXPECT_EQ(view.read().renders, 1);

    view.update([](Counter& c, ui::Context& cx) {
        c.value = 6;
        cx.notify();
        cx.notify();
    });
    app->run_until_idle();
    EXPECT_EQ(w.frames_drawn(), frames + 1);
    EXPECT_EQ(view.read().renders, 2);
    EXPECT_EQ(w.tree()->children().at(0).text(), "6");
}

TEST(Views, AnUpdateHasItsViewToItselfAndReturnsWhatItsFunctionGives) {
    auto app = ui::App::create_headless();
    auto view = ui::make_view(Counter{});
    const auto weak = view.downgrade();
    bool nested_ran = true;
    auto result = view.update([&](Counter& c, ui::Context&) {
        nested_ran = weak.update([](Counter&, ui::Context&) {});
        return ++c.value;
    });
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(nested_ran);
    view = {};
    EXPECT_FALSE(weak.update([](Counter&, ui::Context&) {}));
    EXPECT_EQ(weak.update([](Counter& c, ui::Context&) { return c.value; }), std::nullopt);
}

TEST(Windows, RemovalWaitsForTheEndOfTheUpdateAndThenTellsTheClosedCallback) {
    auto app = ui::App::create_headless();
    std::vector<std::size_t> open_at_close;
    app->on_window_closed([&](ui::Context& cx) { open_at_close.push_back(cx.app().windows().size()); });
    ui::View<Counter> first_view;
    auto first = open_counter(*app, first_view);
    ui::WindowHandle second;
    first.update([&](ui::Window& w, ui::Context& cx) {
        // As "Run without installing" does: the next window opens inside the update, then this
        // one goes.
        second = *cx.app().open_window(ui::WindowOptions{}, [](ui::Window&, ui::Context&) {
            return ui::AnyView(ui::make_view(Counter{}, render_counter));
        });
        w.remove();
        EXPECT_NE(cx.app().window(first.id()), nullptr);
        EXPECT_FALSE(first.is_open());
    });
    EXPECT_EQ(app->window(first.id()), nullptr);
    EXPECT_TRUE(first_view.read().value == 0);  // still held here, so still there
    EXPECT_EQ(open_at_close, std::vector<std::size_t>{1});
    EXPECT_TRUE(second.is_open());
    EXPECT_FALSE(first.update([](ui::Window&, ui::Context&) {}));
}

TEST(Windows, TheCloseBoxAsksTheWindowWhichMayRefuse) {
    auto app = ui::App::create_headless();
    ui::View<Counter> view;
    auto handle = open_counter(*app, view);
    ui::Window& w = *app->window(handle.id());
    int asked = 0;
    bool allow = false;
    w.on_close_request([&](ui::Window&, ui::Context&) {
        ++asked;
        return allow;
    });
    w.request_close();
    EXPECT_TRUE(handle.is_open());
    allow = true;
    w.request_close();
    EXPECT_FALSE(handle.is_open());
    EXPECT_EQ(asked, 2);
    const ui::WeakView<Counter> weak = view.downgrade();
    view = {};
    EXPECT_TRUE(weak.expired());  // the window owned its view
}

TEST(Windows, NextFrameCallbacksRunOnceAfterTheFrameIsDrawn) {
    auto app = ui::App::create_headless();
    ui::View<Counter> view;
    auto handle = open_counter(*app, view);
    ui::Window& w = *app->window(handle.id());
    std::vector<std::uint64_t> frames;
    w.on_next_frame([&] { frames.push_back(w.frames_drawn()); });
    const auto before = w.frames_drawn();
    app->run_until_idle();
    app->run_until_idle();
    EXPECT_EQ(frames, std::vector<std::uint64_t>{before + 1});
}

TEST(Windows, TheImageStoreHoldsOnlyWhatTheLastFrameDrew) {
    auto app = ui::App::create_headless();
    // Opaque, so that every new one is drawn.
    platform::RgbaImage grey(8, 8);
    std::fill(grey.pixels.begin(), grey.pixels.end(), std::uint8_t(128));
    ui::ImageRef image = ui::make_display_image(grey);
    auto& w = show(*app, {20, 20}, [&] { return ui::div().child(ui::img(image).place(0, 0, 8, 8)); });
    EXPECT_EQ(w.stored_images(), 1u);
    EXPECT_TRUE(w.release_image(image->id()));
    EXPECT_FALSE(w.release_image(image->id()));
    for (int i = 0; i < 20; ++i) {
        image = ui::make_display_image(grey);
        w.refresh();
        app->run_until_idle();
    }
    EXPECT_EQ(w.stored_images(), 1u);
}

TEST(Windows, AWindowTheSystemRefusesIsNoWindowAndSaysWhy) {
    auto app = ui::App::create_headless([](const ui::WindowOptions& options) -> std::optional<std::string> {
        if (options.title == "counter") return "out of window memory";
        return std::nullopt;
    });
    ui::WindowOptions refused;
    refused.title = "counter";
    bool built = false;
    const ui::OpenedWindow opened = app->open_window(refused, [&](ui::Window&, ui::Context&) {
        built = true;
        return ui::AnyView(ui::make_view(Counter{}, render_counter));
    });
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "out of window memory");
    EXPECT_FALSE(built);  // no root view, so nothing it would start
    app->run_until_idle();
    EXPECT_TRUE(app->windows().empty());
    // Others still open.
    ui::WindowOptions other;
    other.title = "other";
    const ui::OpenedWindow open = app->open_window(other, [&](ui::Window&, ui::Context&) {
        return ui::AnyView(ui::make_view(Counter{}, render_counter));
    });
    ASSERT_TRUE(open);
    app->run_until_idle();
    ASSERT_EQ(app->windows().size(), 1u);
    EXPECT_TRUE(app->windows()[0] == *open);
}

TEST(Windows, ClipboardAndAddressesGoToTheSystem) {
    auto app = ui::App::create_headless();
    app->write_clipboard("ABCDEFGH");
    app->write_clipboard("IJKLMNOP");
    EXPECT_EQ(app->clipboard_text(), "IJKLMNOP");
    app->open_url("https://example.invalid/a b");
    EXPECT_EQ(app->opened_urls(), std::vector<std::string>{"https://example.invalid/a b"});
}

TEST(DisplayImages, ConversionPremultipliesIntoBgraWithAFreshIdEachTime) {
    platform::RgbaImage image(3, 1);
    const std::uint8_t pixels[] = {255, 0, 0, 128, 10, 20, 30, 0, 10, 20, 30, 255};
    std::copy(std::begin(pixels), std::end(pixels), image.pixels.begin());
    auto a = ui::make_display_image(image);
    auto b = ui::make_display_image(image);
    EXPECT_EQ(a->pixels(), (std::vector<std::uint8_t>{0, 0, 128, 128, 0, 0, 0, 0, 30, 20, 10, 255}));
    EXPECT_EQ(a->width(), 3u);
    EXPECT_EQ(a->height(), 1u);
    EXPECT_EQ(a->scale_factor(), 1.0f);
    EXPECT_NE(a->id(), b->id());
    // (c x A + 127) / 255 for every value of every channel with every alpha.
    std::vector<std::uint8_t> all;
    for (unsigned c = 0; c < 256; ++c)
        for (unsigned alpha = 0; alpha < 256; ++alpha)
            all.insert(all.end(), {std::uint8_t(c), std::uint8_t(255 - c), std::uint8_t(c * 7), std::uint8_t(alpha)});
    std::vector<std::uint8_t> converted = all;
    ui::premultiply_to_bgra(converted);
    for (std::size_t i = 0; i < all.size(); i += 4) {
        const unsigned a = all[i + 3];
        ASSERT_EQ(converted[i + 2], (all[i] * a + 127) / 255) << i;
        ASSERT_EQ(converted[i + 1], (all[i + 1] * a + 127) / 255) << i;
        ASSERT_EQ(converted[i], (all[i + 2] * a + 127) / 255) << i;
        ASSERT_EQ(converted[i + 3], a) << i;
    }
}

TEST(DisplayImages, TheInkIsTheSmallestBoxAroundEveryPixelThatIsNotClear) {
    struct Case {
        std::uint32_t width, height;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;  // pixels with some alpha
        ui::PixelBox ink;
    };
    const Case cases[] = {
        {7, 5, {}, {}},
        {7, 5, {{3, 2}}, {3, 2, 4, 3}},
        // The first and the last column, in rows whose four-pixel groups start anywhere.
        {7, 5, {{0, 1}, {6, 3}}, {0, 1, 7, 4}},
        {9, 3, {{8, 0}, {4, 2}}, {4, 0, 9, 3}},
        {16, 2, {{5, 0}, {6, 0}, {9, 1}}, {5, 0, 10, 2}},
        {1, 1, {{0, 0}}, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        platform::RgbaImage image(c.width, c.height);
        // Clear pixels that still hold a colour count as clear.
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) image.pixels[i] = 200;
        for (auto [x, y] : c.seen) image.at(x, y)[3] = 1;
        EXPECT_EQ(ui::make_display_image(std::move(image))->ink(), c.ink) << c.width << "x" << c.height;
    }
}

TEST(DisplayImages, RunsOfOpaqueOrClearPixelsConvertAsEachPixelAlone) {
    // Runs of opaque and of clear pixels (the clear ones holding a colour) of lengths around four,
    // starting anywhere, between translucent ones, and a tail shorter than four.
    std::vector<std::uint8_t> rgba;
    std::uint8_t colour = 1;
    for (unsigned run = 1; run <= 9; ++run)
        for (std::uint8_t alpha : {std::uint8_t(255), std::uint8_t(0), std::uint8_t(77)})
            for (unsigned i = 0; i < run; ++i, colour += 3)
                rgba.insert(rgba.end(), {colour, std::uint8_t(colour + 1), std::uint8_t(colour * 7), alpha});
    rgba.insert(rgba.end(), {9, 8, 7, 255, 6, 5, 4, 255, 3, 2, 1, 255});
    std::vector<std::uint8_t> converted = rgba;
    ui::premultiply_to_bgra(converted);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        const std::vector<std::uint8_t> one{std::uint8_t((rgba[i + 2] * a + 127) / 255),
                                            std::uint8_t((rgba[i + 1] * a + 127) / 255),
                                            std::uint8_t((rgba[i] * a + 127) / 255), std::uint8_t(a)};
        const auto at = converted.begin() + std::ptrdiff_t(i);
        ASSERT_EQ(std::vector<std::uint8_t>(at, at + 4), one) << "pixel " << i / 4;
    }
}

namespace {

// Fails as an allocation does when there is no memory to give, once `at` ticks have passed.
template <class Failure>
ui::Task fail_after(int at, int& ticks) {
    for (;; ++ticks) {
        if (ticks == at) throw Failure("no memory");
        co_await ui::timer(10ms);
    }
}

struct BadAlloc : std::bad_alloc {
    explicit BadAlloc(const char*) {}
};

struct Fragile {
    bool fail = false;
    int value = 0;
};

ui::Element render_fragile(Fragile& f) {
    if (std::exchange(f.fail, false)) throw std::bad_alloc();
    return ui::div().child(std::to_string(f.value));
}

}  // namespace

TEST(OutOfMemory, ATaskThatRunsOutIsEndedAndSaysSoWhileTheOthersGoOn) {
    auto app = ui::App::create_headless();
    int failing = 0, length = 0, other = 0;
    testing::internal::CaptureStderr();
    app->spawn(fail_after<BadAlloc>(3, failing));
    app->spawn(fail_after<std::length_error>(2, length));  // a size past what can be had
    app->spawn(fail_after<BadAlloc>(1000, other));
    app->advance(100ms);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failing, 3);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(other, 10);
    app->advance(100ms);
    EXPECT_EQ(failing, 3);  // ended: never resumed again
    EXPECT_EQ(other, 20);
    EXPECT_EQ(said, "Tolvan Launcher: out of memory, so a task was dropped\n"
                    "Tolvan Launcher: out of memory, so a task was dropped\n");
}

TEST(OutOfMemory, AFrameThatRunsOutIsDroppedAndTheNextOneIsDrawn) {
    auto app = ui::App::create_headless();
    ui::View<Fragile> view;
    ui::WindowOptions options;
    options.size = {100, 50};
    auto handle = app->open_window(options, [&](ui::Window&, ui::Context&) {
        view = ui::make_view(Fragile{}, render_fragile);
        return ui::AnyView(view);
    });
    app->run_until_idle();
    ui::Window& w = *app->window(handle->id());
    const auto frames = w.frames_drawn();
    testing::internal::CaptureStderr();
    view.update([](Fragile& f, ui::Context& cx) {
        f.fail = true;
        f.value = 1;
        cx.notify();
    });
    app->run_until_idle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tolvan Launcher: out of memory, so a frame was dropped\n");
    EXPECT_EQ(w.frames_drawn(), frames);
    EXPECT_EQ(w.tree()->children().at(0).text(), "0");  // the last frame that was drawn
    view.update([](Fragile& f, ui::Context& cx) {
        f.value = 2;
        cx.notify();
    });
    app->run_until_idle();
    EXPECT_EQ(w.frames_drawn(), frames + 1);
    EXPECT_EQ(w.tree()->children().at(0).text(), "2");
}

TEST(OutOfMemoryDeathTest, AnyOtherFailureOfATaskStillEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto app = ui::App::create_headless();
            int ticks = 0;
            app->spawn(fail_after<std::runtime_error>(1, ticks));
            app->advance(100ms);
        },
        "");
}
