#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "peers/textures.hpp"
#include "render/skinview.hpp"

using namespace tolvan;
using namespace std::chrono_literals;

// A thread that has drawn frames large enough for band workers ends, as a background pool's
// thread does when its application goes, and threads still start after it.
TEST(RenderSkin, AThreadThatDrewFramesWithBandWorkersEnds) {
    const render::PlayerView view =
        render::build_player_model({peers::face_coloured_skin(64, 64), std::nullopt, false});
    struct Ended {
        std::mutex mutex;
        std::condition_variable cv;
        bool ended = false;
    };
    auto ended = std::make_shared<Ended>();
    std::thread drawer([view] {
        for (int i = 0; i < 3; ++i) (void)render::render_skin(view, 1200, 1450, 6);
    });
    // Joined on a thread of its own: a drawer that never ends fails the test instead of holding it.
    std::thread([ended, drawer = std::move(drawer)]() mutable {
        drawer.join();
        std::lock_guard lock(ended->mutex);
        ended->ended = true;
        ended->cv.notify_all();
    }).detach();
    {
        std::unique_lock lock(ended->mutex);
        ASSERT_TRUE(ended->cv.wait_for(lock, 30s, [&] { return ended->ended; }));
    }
    std::thread([] {}).join();
}
