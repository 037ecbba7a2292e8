/*
 * Checks what each wizard page draws in a headless window: its texts in drawing order, the bounds
 * of its buttons and check boxes, the pixels of its progress bar, logo and rules, and the helpers
 * that size the bar and the space line. All windows open in one WizardScene, with LOCALAPPDATA
 * pointed at a temporary folder so the default install folder is known. Pixel checks sample the
 * rendered 520 by 340 frame at fixed coordinates, either at single points or as counts over a
 * rectangle.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/os.hpp"
#include "setup/installer.hpp"
#include "setup/wizard_scene.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;
using namespace tolvan::setup;
using launcher::ACCENT;
using launcher::PLAIN;
using test::WizardScene;

namespace {

const std::string welcome_text =
    "This installs Tolvan Launcher 0.1.2 on your computer. The launcher keeps itself up to date, and fetches "
    "Tolvan and Minecraft's own files for you. It needs no administrator rights.";
const std::string installed_text =
    "You can start it from the Start menu or the desktop shortcut. Your files stay in your Tolvan folder, and "
    "Apps & features can remove the launcher again.";
const std::string remove_text =
    "This removes the launcher, its shortcuts and its entry in Apps & features. Your Tolvan folder (settings, "
    "your saved sign-in, the game and your worlds and screenshots) stays unless you tick the box below.";

// Takes a by value so that it can be extended and returned.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The top row of the fill's gradient, to within the shading of its first pixel row.
bool fill_at(const ui::Window& w, int x) {
    // Row 153 is the fill's top row; each channel may differ by up to 4.
    const ui::Color c = w.pixel(x, 153);
    return std::abs(c.r - 0xF2) <= 4 && std::abs(c.g - 0x6A) <= 4 && std::abs(c.b - 0x30) <= 4;
}

// Counts exact matches over the half-open rectangle [x0, x1) by [y0, y1); for example, 0, 289,
// 520, 340 covers 520 × 51 pixels.
int count(const ui::Window& w, int x0, int y0, int x1, int y1, std::uint32_t color) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (w.pixel(x, y) == ui::rgb(color)) ++n;
    return n;
}

class WizardWindow : public ::testing::Test {
protected:
    test::TempDir local;
    // Set before scene is constructed, so the wizard builds its default folder from the temporary
    // one.
    test::ScopedEnv local_env{"LOCALAPPDATA", local.path().string()};
    WizardScene scene;
};

}  // namespace

TEST_F(WizardWindow, EveryPageShowsItsHeadingBodyAndButtons) {
    const std::string folder = (local / "Programs" / "Tolvan").string();
    // The space line is computed from the size of the running test executable; .value() throws if
    // its path cannot be found.
    const std::string space = fmt::format("Setup needs about {} MB.", setup_megabytes(fs::file_size(platform::executable_path().value())));
    struct Case {
        WizardPage page;
        const char* title;
        std::vector<std::string> texts;  // after the title and the subtitle
    };
    const Case cases[] = {
        {WizardPage::welcome, "Tolvan Setup",
         {"Welcome to the Tolvan Launcher setup", welcome_text, "Click Next to continue.", "Cancel", "Next >",
          "Run without installing"}},
        {WizardPage::folder, "Tolvan Setup",
         {"Where should Tolvan go?", folder, "Browse...", "Add Tolvan to the Start menu",
          "Put a shortcut on the desktop", space, "Cancel", "Install", "< Back"}},
        {WizardPage::installing, "Tolvan Setup", {"Installing", "Starting..."}},
        {WizardPage::installed, "Tolvan Setup",
         {"Tolvan Launcher is installed", installed_text, "Launch Tolvan", "Finish"}},
        {WizardPage::failed, "Tolvan Setup",
         {"Setup could not finish", "The installed launcher is in use.", "Close"}},
        {WizardPage::remove, "Uninstall Tolvan",
         {"Remove the Tolvan Launcher?", remove_text, "Also delete my Tolvan folder and everything in it", "Cancel",
          "Uninstall"}},
        {WizardPage::removed, "Uninstall Tolvan", {"Tolvan Launcher was removed", "Thanks for playing.", "Close"}},
    };
    // Each page opens as a new window in the same scene. The remove pages still show the uninstall
    // title with uninstall false, so the title follows the page.
    for (const Case& c : cases) {
        const ui::Window& w = scene.open(false, c.page);
        // Every page begins with the same two texts: the title and the subtitle.
        EXPECT_EQ(WizardScene::texts(w), joined({c.title, "The launcher for Tolvan"}, c.texts)) << int(c.page);
    }
}

TEST_F(WizardWindow, TheButtonRowRunsFromTheRightEdgeLeftwards) {
    struct Case {
        WizardPage page;
        std::vector<std::pair<const char*, ui::Bounds>> buttons;
    };
    // Buttons are 84 wide with 8-pixel gaps, placed leftwards from x = 420: 420, 328, 236. The
    // 96-wide Uninstall sits at 316, so it also ends 8 pixels short of Cancel. Only portable sits
    // at the left, at x = 16.
    const Case cases[] = {
        {WizardPage::welcome,
         {{"cancel", {420, 300, 84, 26}}, {"next", {328, 300, 84, 26}}, {"portable", {16, 300, 172, 26}}}},
        {WizardPage::folder,
         {{"cancel", {420, 300, 84, 26}}, {"install", {328, 300, 84, 26}}, {"back", {236, 300, 84, 26}}}},
        {WizardPage::installed, {{"finish", {420, 300, 84, 26}}}},
        {WizardPage::failed, {{"close", {420, 300, 84, 26}}}},
        {WizardPage::remove, {{"cancel", {420, 300, 84, 26}}, {"remove", {316, 300, 96, 26}}}},
        {WizardPage::removed, {{"close", {420, 300, 84, 26}}}},
    };
    for (const Case& c : cases) {
        const ui::Window& w = scene.open(false, c.page);
        for (const auto& [id, bounds] : c.buttons) EXPECT_EQ(w.bounds_of(id), bounds) << id;
    }
    // The primary button of a page wears the accent, the others the plain colours.
    const ui::Window& w = scene.open(false, WizardPage::folder);
    // Inside Install, the primary button; Cancel at 430 and Back at 250 are plain.
    EXPECT_EQ(w.pixel(340, 301), ui::rgb(ACCENT[4]));
    EXPECT_EQ(w.pixel(430, 301), ui::rgb(PLAIN[4]));
    EXPECT_EQ(w.pixel(250, 301), ui::rgb(PLAIN[4]));
}

TEST_F(WizardWindow, TheInstallingPageHasNoButtonsAtAll) {
    const ui::Window& w = scene.open(false, WizardPage::installing);
    for (const char* id : {"cancel", "next", "back", "install", "finish", "close", "remove", "portable"})
        EXPECT_EQ(w.find(id), nullptr) << id;
    // The whole button row, rows 289 to 339, shows only the window's background.
    EXPECT_EQ(count(w, 0, 289, 520, 340, 0x1D1A18), 520 * 51);
}

TEST_F(WizardWindow, TheUninstallerOpensOnItsConfirmationAndFailsUnderTheSetupHeader) {
    ui::Window& w = scene.open(true);
    EXPECT_EQ(w.options().title, "Uninstall Tolvan");
    EXPECT_EQ(WizardScene::state(w).page, WizardPage::remove);
    EXPECT_EQ(WizardScene::texts(w).at(0), "Uninstall Tolvan");
    // The failed page swaps the header to the setup one, while the window's own title stays.
    scene.change(w, [](Wizard& wizard, ui::Context&) {
        wizard.error_text = "reg delete failed";
        wizard.page = WizardPage::failed;
    });
    EXPECT_EQ(w.options().title, "Uninstall Tolvan");
    const auto texts = WizardScene::texts(w);
    EXPECT_EQ(texts.at(0), "Tolvan Setup");
    EXPECT_EQ(texts.at(2), "Setup could not finish");
    EXPECT_EQ(texts.at(3), "reg delete failed");
    // The message is red enough that more than 10 pixels in its area have that colour.
    EXPECT_GT(count(w, 24, 114, 496, 134, 0xFF7B66), 10) << "the message is drawn in its own colour";

    const ui::Window& installer = scene.open(false);
    EXPECT_EQ(installer.options().title, "Tolvan Setup");
    EXPECT_EQ(WizardScene::state(installer).page, WizardPage::welcome);
}

TEST_F(WizardWindow, TheRemovedPageShowsWhatOfTheDataFolderStayedAboveTheButtons) {
    ui::Window& w = scene.open(true, WizardPage::removed);
    // With nothing left behind, no pixel in the message area has the message colour.
    EXPECT_EQ(count(w, 24, 140, 496, 288, 0xFF7B66), 0);
    // Three long paths and a count: the most the page names.
    const std::string folder = "C:\\Users\\someone with a long name\\AppData\\Roaming\\.tolvan";
    const std::string left = folder + "\\launcher\\accounts.json (The process cannot access the file because it is "
                                      "being used by another process.), " +
                             folder + "\\launcher\\skins\\0123456789abcdef0123456789abcdef\\skin.png (Access is "
                                      "denied.), " +
                             folder + "\\logs\\launcher.log (Access is denied.) and 2 more";
    scene.change(w, [&](Wizard& wizard, ui::Context&) { wizard.data_left = left; });
    const auto texts = WizardScene::texts(w);
    // The title, subtitle, heading, thanks line, message and Close.
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts.at(4), "Not all of your Tolvan folder could be deleted. Still there: " + left);
    EXPECT_EQ(texts.at(5), "Close");
    EXPECT_GT(count(w, 24, 146, 496, 165, 0xFF7B66), 10) << "in the message colour";
    // It wraps within its box, clear of the lower rule and the button row.
    const ui::Element& message = w.tree()->children().at(8);
    // The box ends at y = 280, 8 pixels above the lower rule at 288.
    EXPECT_EQ(message.result().bounds, (ui::Bounds{24, 146, 472, 134}));
    EXPECT_EQ(count(w, 0, 288, 520, 289, 0x3A332E), 520);
    // Long paths wrap at their separators: nothing is drawn past the box's right edge.
    EXPECT_EQ(count(w, 497, 146, 520, 288, 0x1D1A18), 23 * 142);
    // The 8 rows between the box and the rule are empty to the left of Close.
    EXPECT_EQ(count(w, 0, 280, 420, 288, 0x1D1A18), 420 * 8);
}

TEST_F(WizardWindow, OpensFixedInSizeWithTheLogoAndTheRules) {
    const ui::Window& w = scene.open(false);
    EXPECT_EQ(w.options().size, (ui::Size{520, 340}));
    EXPECT_EQ(w.options().app_id, "tolvan-launcher");
    EXPECT_TRUE(w.options().centered);
    EXPECT_FALSE(w.options().resizable);
    EXPECT_TRUE(w.options().minimizable);
    EXPECT_FALSE(w.options().min_size);
    EXPECT_TRUE(w.has_icon());

    const Wizard& wizard = WizardScene::state(w);
    EXPECT_EQ(wizard.install_dir, local / "Programs" / "Tolvan");
    EXPECT_EQ(wizard.status, "Starting");
    EXPECT_EQ(wizard.error_text, "The installed launcher is in use.");
    EXPECT_FALSE(wizard.installed_exe);
    EXPECT_EQ(wizard.progress, 0);
    EXPECT_TRUE(wizard.start_menu && wizard.desktop_shortcut && wizard.launch_after);
    EXPECT_FALSE(wizard.delete_data);
    ASSERT_TRUE(wizard.logo);
    EXPECT_EQ(wizard.logo->width(), 256u);

    // The 256-pixel logo is scaled into its 40-pixel box and nowhere outside it.
    EXPECT_GT(40 * 40 - count(w, 16, 12, 56, 52, 0x1D1A18), 400);
    // The 6-pixel strip left of the logo's box, x 10 to 15 over rows 6 to 57, is untouched.
    EXPECT_EQ(count(w, 10, 6, 16, 58, 0x1D1A18), 6 * 52);
    EXPECT_EQ(count(w, 0, 62, 520, 63, 0x3A332E), 520);
    EXPECT_EQ(count(w, 0, 288, 520, 289, 0x3A332E), 520);
}

TEST_F(WizardWindow, TheProgressBarFillsInQuartersAndNeverVanishes) {
    // Each step adds 468 / 4 = 117 pixels, and the width is kept within 0 to 4 steps with a
    // 4-pixel minimum. So 0.01 steps (1.17 px) and -1 both give 4, and 7 gives 468.
    for (auto [steps, fill] : {std::pair{0.0f, 4.0f}, {1.0f, 117.0f}, {2.0f, 234.0f}, {3.0f, 351.0f}, {4.0f, 468.0f},
                               {7.0f, 468.0f}, {-1.0f, 4.0f}, {0.01f, 4.0f}})
        EXPECT_EQ(progress_fill_width(steps), fill) << steps;

    ui::Window& w = scene.open(false, WizardPage::installing);
    EXPECT_EQ(WizardScene::state(w).progress, 2) << "opened directly, the bar shows half way";
    // The track's border and background, then the fill from its left edge inside the border.
    EXPECT_EQ(w.pixel(24, 159), ui::rgb(0x090807));
    // At 2 steps the fill is 234 wide from x = 25, so x = 258 is filled and x = 259 is the track.
    EXPECT_TRUE(fill_at(w, 25 + 233));
    EXPECT_EQ(w.pixel(25 + 234, 153), ui::rgb(0x090807));
    scene.change(w, [](Wizard& wizard, ui::Context&) { wizard.progress = 0; });
    // At 0 the 4-pixel minimum still shows: x = 28 is filled and x = 29 is not.
    EXPECT_TRUE(fill_at(w, 25 + 3));
    EXPECT_EQ(w.pixel(25 + 4, 153), ui::rgb(0x090807));
}

TEST_F(WizardWindow, TheSpaceLineNamesWholeMegabytesOfTheProgram) {
    // Whole megabytes of 1,000,000 bytes, rounded down but never below 1; 20 when the size is
    // unknown.
    EXPECT_EQ(setup_megabytes(500'000), 1u);
    EXPECT_EQ(setup_megabytes(0), 1u);
    EXPECT_EQ(setup_megabytes(25'999'999), 25u);
    EXPECT_EQ(setup_megabytes(26'000'000), 26u);
    EXPECT_EQ(setup_megabytes(std::nullopt), 20u);
}

TEST_F(WizardWindow, ALongFolderIsCutAtTheBoxEdgeOnOneLine) {
    ui::Window& w = scene.open(false, WizardPage::folder);
    scene.change(w, [](Wizard& wizard, ui::Context&) {
        wizard.install_dir = fs::path("/home") / std::string(60, 'x') / "a very long folder name with spaces" / "Tolvan";
    });
    // The folder box is the root's eighth child, with the path as its only text.
    const ui::Element& box = w.tree()->children().at(7);
    ASSERT_EQ(box.children().size(), 1u);
    const ui::Bounds text = box.children()[0].result().bounds;
    EXPECT_EQ(text.height, 24);
    // The text is laid out wider than the box rather than wrapped or shortened.
    EXPECT_GT(text.width, 376) << "the text runs on past the box";
    // Nothing of it shows between the box and Browse, where the window's own colour is.
    EXPECT_EQ(count(w, 400, 114, 408, 140, 0x1D1A18), 8 * 26);
    // The box's right edge, in the same colour as the rules.
    EXPECT_EQ(w.pixel(399, 127), ui::rgb(0x3A332E));
}

TEST_F(WizardWindow, CheckBoxesShowTheirFlags) {
    // A ticked box shows the accent gradient inside its border, a cleared one the dark field.
    auto ticked = [](const ui::Window& w, const char* id) {
        const ui::Bounds b = *w.bounds_of(id);
        // The sample point lies inside the border, where a cleared box shows the dark field
        // colour.
        return w.pixel(int(b.x) + 4, int(b.y) + 5) != ui::rgb(0x090807);
    };
    ui::Window& w = scene.open(false, WizardPage::folder);
    EXPECT_TRUE(ticked(w, "start"));
    EXPECT_TRUE(ticked(w, "desktop"));
    scene.change(w, [](Wizard& wizard, ui::Context&) { wizard.desktop_shortcut = false; });
    EXPECT_TRUE(ticked(w, "start"));
    EXPECT_FALSE(ticked(w, "desktop"));
    EXPECT_EQ(w.bounds_of("start"), (ui::Bounds{24, 158, 300, 22}));
    EXPECT_EQ(w.bounds_of("desktop"), (ui::Bounds{24, 186, 300, 22}));
    EXPECT_EQ(w.bounds_of("browse"), (ui::Bounds{408, 113, 88, 28}));

    const ui::Window& remove = scene.open(true);
    EXPECT_FALSE(ticked(remove, "data"));
    EXPECT_EQ(remove.bounds_of("data"), (ui::Bounds{24, 214, 472, 22}));
    const ui::Window& installed = scene.open(false, WizardPage::installed);
    EXPECT_TRUE(ticked(installed, "launch"));
    EXPECT_EQ(installed.bounds_of("launch"), (ui::Bounds{24, 196, 300, 22}));
}
