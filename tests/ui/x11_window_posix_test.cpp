// The SDL backend in a real X server: what the window shows must be the frame the painter made,
// after the first frame and after frames that send only the parts that changed.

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
#include <optional>
#include <string>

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

bool have_xvfb() {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    for (std::size_t start = 0; start <= rest.size();) {
        const std::size_t end = std::min(rest.find(':', start), rest.size());
        if (access((rest.substr(start, end - start) + "/Xvfb").c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// The pixels the server holds for the one window on the screen, as R, G, B, A (A always 255).
std::optional<platform::RgbaImage> window_pixels(Display* display) {
    ::Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<platform::RgbaImage> out;
    for (unsigned i = 0; i < count && !out; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
        XImage* image = XGetImage(display, children[i], 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (!image) continue;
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
        out = std::move(pixels);
    }
    if (children) XFree(children);
    return out;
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

}  // namespace

TEST(X11Window, TheWindowShowsEachFrameAsPainted) {
    if (!have_xvfb()) GTEST_SKIP() << "no Xvfb";
    PrivateDisplay server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server.name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    Display* reader = XOpenDisplay(server.name().c_str());
    ASSERT_NE(reader, nullptr);

    auto app = ui::App::create();
    ASSERT_TRUE(app) << app.error();
    ui::ImageRef picture = ui::make_display_image(block_picture(2, 200));
    ui::Window& window = test::show(**app, {160, 120}, [&] {
        return ui::div()
            .background(ui::vertical_gradient(ui::rgb(0x2C2724), ui::rgb(0x090807)))
            .child(ui::div().place(10, 10, 90, 70).background(ui::rgb(0x181413)).border(1).border_color(
                ui::rgb(0xD34516)))
            .child(ui::img(picture).place(20.5f, 25, 50, 40))
            .child(ui::img(picture).place(100, 60, 25, 20));
    });
    (*app)->spawn(keep_looking());
    // The picture moves and changes from frame to frame, so each sends only its old and new
    // places; after each, the server's pixels become the frame's (the first once the window is
    // on the screen and has been drawn whole for it).
    bool sent_in_part = false;
    for (int frame = 0; frame < 6; ++frame) {
        if (frame > 0) {
            picture = ui::make_display_image(block_picture(std::uint32_t(frame * 7), std::uint8_t(40 * frame)));
            window.refresh();
            (*app)->run_until_idle();
            sent_in_part = sent_in_part || (!window.last_painted().empty() && window.last_painted()[0].width < 160);
        }
        std::optional<platform::RgbaImage> seen;
        const bool shown = (*app)->run_until(
            [&] {
                seen = window_pixels(reader);
                return seen && *seen == window.snapshot();
            },
            5s);
        ASSERT_TRUE(seen) << "no window on the screen";
        EXPECT_TRUE(shown) << "frame " << frame;
    }
    EXPECT_TRUE(sent_in_part);
    XCloseDisplay(reader);
}
