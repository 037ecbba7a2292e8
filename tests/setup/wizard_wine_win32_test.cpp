// The setup wizard of the Windows build, installing and uninstalling for real: the system's own
// reg writes and deletes the Apps & features key (under wine, wine's registry), the system's cmd
// does the delayed removal, and a stand-in makes the shortcuts (wine has no PowerShell). The
// folders the installer reads from the environment are the test's own.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.hpp"
#include "platform/path_text.hpp"
#include "platform/utf16.hpp"
#include "setup/wizard_scene.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;
using namespace std::chrono_literals;
using setup::WizardPage;
namespace fs = std::filesystem;

namespace {

const wchar_t* const uninstall_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvan";

std::optional<std::wstring> registry_text(const wchar_t* name) {
    wchar_t value[4096];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, uninstall_key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}

std::optional<DWORD> registry_number(const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, uninstall_key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

bool registry_key_exists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, uninstall_key, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

class WizardUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"local", "roaming", "profile", "desktop", "bin"}) fs::create_directories(dir / name);
        fs::copy_file(fs::path(TOLVAN_TEST_PROGRAM_DIR) / "powershell_standin_win32.exe", dir / "bin" / "powershell.exe");
        const std::string path = platform::env_var("PATH").value_or("");
        for (auto [name, value] : std::initializer_list<std::pair<const char*, fs::path>>{
                 {"LOCALAPPDATA", dir / "local"},
                 {"APPDATA", dir / "roaming"},
                 {"USERPROFILE", dir / "profile"},
                 {"TOLVAN_HOME", dir / "home"},
                 {"TV_STANDIN_DESKTOP", dir / "desktop"},
                 {"TV_STANDIN_LOG", dir / "calls.log"}})
            world.push_back(std::make_unique<test::ScopedEnv>(name, platform::path_to_utf8(value)));
        // The stand-in first; the system's reg and cmd are found in its own folders before PATH.
        world.push_back(std::make_unique<test::ScopedEnv>("PATH", platform::path_to_utf8(dir / "bin") + ";" + path));
        RegDeleteTreeW(HKEY_CURRENT_USER, uninstall_key);
    }

    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, uninstall_key); }

    // Opens the wizard, presses through `buttons` and runs until it leaves `busy`.
    WizardPage run_wizard(bool uninstall, std::initializer_list<const char*> buttons, WizardPage busy) {
        scene.reset();
        scene.emplace();
        ui::Window& w = scene->open(uninstall);
        for (const char* id : buttons) {
            EXPECT_TRUE(w.click(id)) << id;
            scene->app().run_until_idle();
        }
        EXPECT_TRUE(scene->app().run_until([&] { return test::WizardScene::state(w).page != busy; }, 120s));
        return test::WizardScene::state(w).page;
    }

    test::TempDir dir;
    std::vector<std::unique_ptr<test::ScopedEnv>> world;
    std::optional<test::WizardScene> scene;
};

}  // namespace

TEST_F(WizardUnderWine, AnInstallWritesTheRegistryAndAnUninstallRemovesItAndThenTheFolder) {
    const fs::path folder = dir / "local" / "Programs" / "Tolvan";
    const fs::path target = folder / "tolvan-launcher.exe";
    ASSERT_EQ(run_wizard(false, {"next", "install"}, WizardPage::installing), WizardPage::installed);

    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(registry_text(L"DisplayName"), L"Tolvan Launcher");
    EXPECT_EQ(registry_text(L"DisplayVersion"), L"0.1.2");
    EXPECT_EQ(registry_text(L"Publisher"), L"Tolvan");
    EXPECT_EQ(registry_text(L"InstallLocation"), folder.wstring());
    EXPECT_EQ(registry_text(L"DisplayIcon"), target.wstring());
    EXPECT_EQ(registry_text(L"UninstallString"), L"\"" + target.wstring() + L"\" --uninstall");
    EXPECT_EQ(registry_number(L"NoModify"), 1u);
    EXPECT_EQ(registry_number(L"NoRepair"), 1u);
    EXPECT_EQ(registry_number(L"EstimatedSize"), DWORD(fs::file_size(target) >> 10));
    EXPECT_TRUE(fs::exists(dir / "desktop" / "Tolvan.lnk"));

    // The installed program still runs (held here as a running program holds its file): the
    // removal waits for it.
    HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(run_wizard(true, {"remove"}, WizardPage::remove), WizardPage::removed);
    EXPECT_FALSE(registry_key_exists());
    EXPECT_FALSE(fs::exists(dir / "desktop" / "Tolvan.lnk"));
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(fs::exists(target)) << "removed while the program ran";

    CloseHandle(held);
    for (int i = 0; i < 600 && fs::exists(folder); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(WizardUnderWine, AFailedInstallTakesBackTheShortcutAndTheLauncherItMade) {
    // The desktop the shell names lies below a file: its shortcut cannot be saved.
    test::write_all(dir / "file", "not a folder");
    const test::ScopedEnv desktop("TV_STANDIN_DESKTOP", platform::path_to_utf8(dir / "file" / "d"));
    ASSERT_EQ(run_wizard(false, {"next", "install"}, WizardPage::installing), WizardPage::failed);
    const ui::Window& w = *scene->app().window(scene->app().windows().back().id());
    const std::string message = test::WizardScene::state(w).error_text;
    EXPECT_TRUE(message.starts_with("Exception calling \"Save\"")) << message;
    EXPECT_TRUE(message.ends_with("; nothing was left installed")) << message;
    EXPECT_FALSE(fs::exists(dir / "local" / "Programs" / "Tolvan"));
    EXPECT_FALSE(fs::exists(dir / "roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Tolvan.lnk"));
    EXPECT_FALSE(registry_key_exists());
}

TEST_F(WizardUnderWine, TheRemovedPageNamesADataFileThatIsHeldOpen) {
    ASSERT_EQ(run_wizard(false, {"next", "install"}, WizardPage::installing), WizardPage::installed);
    const fs::path accounts = dir / "home" / "launcher" / "accounts.json";
    const fs::path news = dir / "home" / "launcher" / "news.json";
    test::write_all(accounts, "{}");
    test::write_all(news, "{}");
    // Open as another program would hold it: deleting it is refused while it is.
    HANDLE held = CreateFileW(accounts.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    scene.reset();
    scene.emplace();
    ui::Window& w = scene->open(true);
    ASSERT_TRUE(w.click("data"));
    ASSERT_TRUE(w.click("remove"));
    ASSERT_TRUE(scene->app().run_until([&] { return test::WizardScene::state(w).page != WizardPage::remove; }, 120s));
    CloseHandle(held);
    EXPECT_EQ(test::WizardScene::state(w).page, WizardPage::removed);
    const std::string left = test::WizardScene::state(w).data_left;
    EXPECT_EQ(left, platform::path_to_utf8(accounts) + " (" + platform::system_error_text(ERROR_SHARING_VIOLATION) + ")");
    EXPECT_FALSE(fs::exists(news));
    EXPECT_FALSE(registry_key_exists());
    scene->app().run_until_idle();
    const auto texts = test::WizardScene::texts(w);
    EXPECT_EQ(texts.at(4), "Not all of your Tolvan folder could be deleted. Still there: " + left);
}
