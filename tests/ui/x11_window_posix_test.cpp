// The SDL backend in a real X server: what the window shows must be the frame the painter made,
// after the first frame and after frames that send only the parts that changed; a click must
// reach what lies under the pointer, also when the window, not the pointer, has moved.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "scene.hpp"
#include "ui/app.hpp"

using namespace tolvan;
using namespace std::chrono_literals;

namespace {

// A private Xvfb display for the life of the test; none when Xvfb is not installed.
class PrivateDisplay {
public:
    PrivateDisplay() {
        int ready[2];
        if (pipe(ready) != 0) return;
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            const std::string fd = std::to_string(ready[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        // Xvfb writes the display's number once it accepts clients.
        std::string number;
        pollfd watched{ready[0], POLLIN, 0};
        for (int round = 0; round < 100 && number.find('\n') == std::string::npos; ++round) {
            if (poll(&watched, 1, 100) <= 0) continue;
            char buffer[32];
            const ssize_t got = read(ready[0], buffer, sizeof buffer);
            if (got <= 0) break;
            number.append(buffer, std::size_t(got));
        }
        close(ready[0]);
        if (number.find('\n') != std::string::npos) name_ = ":" + number.substr(0, number.find('\n'));
    }
    ~PrivateDisplay() {
        if (child_ > 0) {
            kill(child_, SIGTERM);
            waitpid(child_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }

private:
    pid_t child_ = -1;
    std::string name_;
};

bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    for (std::size_t start = 0; start <= rest.size();) {
        const std::size_t end = std::min(rest.find(':', start), rest.size());
        if (access((rest.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

bool have_xvfb() { return have_program("Xvfb"); }

// The program's one window on the screen (none until it is mapped).
std::optional<::Window> shown_window(Display* display) {
    ::Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<::Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable) found = children[i];
    }
    if (children) XFree(children);
    return found;
}

// A button press and release at the pointer's place, as a user's click, with no motion before.
bool click_where_the_pointer_is(const std::string& display) {
    const pid_t child = fork();
    if (child == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        execlp("xdotool", "xdotool", "click", "1", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The pixels the server holds for the one window on the screen, as R, G, B, A (A always 255).
std::optional<platform::RgbaImage> window_pixels(Display* display) {
    const std::optional<::Window> window = shown_window(display);
    XWindowAttributes a;
    if (!window || !XGetWindowAttributes(display, *window, &a)) return std::nullopt;
    XImage* image = XGetImage(display, *window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    platform::RgbaImage pixels{std::uint32_t(a.width), std::uint32_t(a.height)};
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            std::uint8_t* o = pixels.at(std::uint32_t(x), std::uint32_t(y));
            o[0] = std::uint8_t(p >> 16);
            o[1] = std::uint8_t(p >> 8);
            o[2] = std::uint8_t(p);
            o[3] = 255;
        }
    }
    XDestroyImage(image);
    return pixels;
}

platform::RgbaImage block_picture(std::uint32_t left, std::uint8_t shade) {
    platform::RgbaImage image(50, 40);
    for (std::uint32_t y = 8; y < 30; ++y)
        for (std::uint32_t x = left; x < left + 12; ++x) {
            std::uint8_t* p = image.at(x, y);
            p[0] = shade;
            p[1] = std::uint8_t(x * 5);
            p[2] = std::uint8_t(y * 6);
            p[3] = (x + y) % 4 ? 255 : 96;
        }
    return image;
}

// Keeps a timer due, so that the application's waits take in the window's events.
ui::Task keep_looking() {
    for (;;) co_await ui::timer(5ms);
}

// An application of SDL windows on a private Xvfb display, and a connection of the test's own
// to the display, to look at and move what the application shows.
class X11Window : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_xvfb()) GTEST_SKIP() << "no Xvfb";
        ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
        setenv("DISPLAY", server.name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        reader = XOpenDisplay(server.name().c_str());
        ASSERT_NE(reader, nullptr);
        auto created = ui::App::create();
        ASSERT_TRUE(created) << created.error();
        app = std::move(*created);
    }
    void TearDown() override {
        app.reset();
        if (reader) XCloseDisplay(reader);
    }

    PrivateDisplay server;
    Display* reader = nullptr;
    std::unique_ptr<ui::App> app;
};

}  // namespace

TEST_F(X11Window, TheWindowShowsEachFrameAsPainted) {
    ui::ImageRef picture = ui::make_display_image(block_picture(2, 200));
    ui::Window& window = test::show(*app, {160, 120}, [&] {
        return ui::div()
            .background(ui::vertical_gradient(ui::rgb(0x2C2724), ui::rgb(0x090807)))
            .child(ui::div().place(10, 10, 90, 70).background(ui::rgb(0x181413)).border(1).border_color(
                ui::rgb(0xD34516)))
            .child(ui::img(picture).place(20.5f, 25, 50, 40))
            .child(ui::img(picture).place(100, 60, 25, 20));
    });
    app->spawn(keep_looking());
    // The picture moves and changes from frame to frame, so each sends only its old and new
    // places; after each, the server's pixels become the frame's (the first once the window is
    // on the screen and has been drawn whole for it).
    bool sent_in_part = false;
    for (int frame = 0; frame < 6; ++frame) {
        if (frame > 0) {
            picture = ui::make_display_image(block_picture(std::uint32_t(frame * 7), std::uint8_t(40 * frame)));
            window.refresh();
            app->run_until_idle();
            sent_in_part = sent_in_part || (!window.last_painted().empty() && window.last_painted()[0].width < 160);
        }
        std::optional<platform::RgbaImage> seen;
        const bool shown = app->run_until(
            [&] {
                seen = window_pixels(reader);
                return seen && *seen == window.snapshot();
            },
            5s);
        ASSERT_TRUE(seen) << "no window on the screen";
        EXPECT_TRUE(shown) << "frame " << frame;
    }
    EXPECT_TRUE(sent_in_part);
}

TEST_F(X11Window, AClickAfterTheWindowMovedUnderAPointerAtRestReachesWhatIsUnderThePointerNow) {
    if (!have_program("xdotool")) GTEST_SKIP() << "no xdotool";
    std::vector<std::string> clicked;
    std::optional<ui::Point> seen;
    ui::WindowOptions options;
    options.centered = false;
    ui::Window& window = test::show(
        *app, {200, 100},
        [&](ui::Window&) {
            return ui::div()
                .on_mouse_move([&](const ui::MouseEvent& e, ui::Window&, ui::Context&) { seen = e.position; })
                .child(ui::div().id("left").place(0, 0, 100, 100).cursor(ui::Cursor::PointingHand).on_click([&] {
                    clicked.push_back("left");
                }))
                .child(ui::div().id("right").place(100, 0, 100, 100).on_click([&] { clicked.push_back("right"); }));
        },
        options);
    app->spawn(keep_looking());
    std::optional<::Window> shown;
    ASSERT_TRUE(app->run_until([&] { return (shown = shown_window(reader)).has_value(); }, 5s)) << "no window";
    ::Window child;
    int left = 0, top = 0;
    XTranslateCoordinates(reader, *shown, DefaultRootWindow(reader), 0, 0, &left, &top, &child);

    // The pointer comes to rest over "right"; then the window moves 100 pixels to the right under
    // it, so "left" lies under the pointer, which has not moved.
    XWarpPointer(reader, None, DefaultRootWindow(reader), 0, 0, 0, 0, left + 150, top + 50);
    XSync(reader, False);
    ASSERT_TRUE(app->run_until([&] { return seen && seen->x == 150; }, 5s)) << "the pointer's motion never came";
    EXPECT_EQ(window.cursor(), ui::Cursor::Arrow);
    XMoveWindow(reader, *shown, left + 100, top);
    XSync(reader, False);
    // What lies under the pointer now is hovered once the window knows it has moved.
    EXPECT_TRUE(app->run_until([&] { return window.cursor() == ui::Cursor::PointingHand; }, 5s));
    ASSERT_TRUE(click_where_the_pointer_is(server.name()));
    EXPECT_TRUE(app->run_until([&] { return !clicked.empty(); }, 5s)) << "the click reached no element";
    EXPECT_EQ(clicked, std::vector<std::string>{"left"});
}

TEST_F(X11Window, AClickWhoseListenerRunsOutOfMemoryIsDroppedAndTheNextOneIsHeard) {
    Display* sender = reader;
    int clicks = 0;
    test::show(*app, {160, 120}, [&] {
        return ui::div().place(0, 0, 160, 120).on_click([&] {
            if (++clicks == 1) throw std::bad_alloc();
        });
    });
    app->spawn(keep_looking());
    ASSERT_TRUE(app->run_until([&] { return window_pixels(sender).has_value(); }, 5s)) << "no window";

    // A press and a release on the window, as the server delivers them, with the pointer where
    // they say it is (the backend asks the server where the pointer is).
    const auto click = [&] {
        ::Window root = DefaultRootWindow(sender), parent, *children = nullptr;
        unsigned count = 0;
        ASSERT_TRUE(XQueryTree(sender, root, &root, &parent, &children, &count));
        for (unsigned i = 0; i < count; ++i) {
            XWarpPointer(sender, None, children[i], 0, 0, 0, 0, 50, 50);
            for (const int type : {ButtonPress, ButtonRelease}) {
                XEvent e{};
                e.xbutton = {type, 0, True, sender, children[i], root, None, CurrentTime, 50, 50, 50, 50,
                             type == ButtonPress ? 0u : unsigned(Button1Mask), Button1, True};
                XSendEvent(sender, children[i], True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
            }
        }
        if (children) XFree(children);
        XFlush(sender);
    };
    testing::internal::CaptureStderr();
    click();
    ASSERT_TRUE(app->run_until([&] { return clicks == 1; }, 5s));
    app->run_until_idle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tolvan Launcher: out of memory, so an input event was dropped\n");
    click();
    EXPECT_TRUE(app->run_until([&] { return clicks == 2; }, 5s));
}
