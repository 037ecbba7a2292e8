/*
 * Checks the Windows side of the platform layer against the system itself: environment variables
 * read back as UTF-8 text or as exact paths, the program's own path and arguments, file operations
 * on names outside ASCII, and a file lock contended across threads. Tests get their variables and
 * folders from ScopedEnv and TempDir. Where a test writes a variable with the wide Windows call
 * directly, it clears it again before any assertion, so a failing check cannot leave the variable
 * set.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <future>

#include "platform/file_lock.hpp"
#include "platform/fs.hpp"
#include "platform/os.hpp"
#include "platform/path_text.hpp"
#include "platform/text.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;
namespace fs = std::filesystem;

TEST(OsWin32, AnEmptyVariableIsSetAndTextComesAsUtf8) {
    // An empty value is not the same as an unset one: env_var gives an empty string here and
    // nullopt only for a missing variable.
    test::ScopedEnv empty("TV_EMPTY", "");
    EXPECT_EQ(platform::env_var("TV_EMPTY"), std::string());
    test::ScopedEnv gone("TV_GONE", nullptr);
    EXPECT_EQ(platform::env_var("TV_GONE"), std::nullopt);
    const std::string text = "C:\\Users\\\u00c5sa \u041f\u0440\u0438\u0432\u0435\u0442\\AppData \U0001F600";
    test::ScopedEnv wide("TV_WIDE", text);
    EXPECT_EQ(platform::env_var("TV_WIDE"), text);
    test::ScopedEnv longer("TV_LONG", std::string(5000, 'x'));
    EXPECT_EQ(platform::env_var("TV_LONG"), std::string(5000, 'x'));
    // A lone surrogate is no text, and the value shows it: it is not valid UTF-8.
    SetEnvironmentVariableW(L"TV_BROKEN", L"https://a\xD800");
    // Read before the variable is cleared on the next line, and checked only after that, so a
    // failed assertion leaves nothing behind in the process environment.
    const auto broken = platform::env_var("TV_BROKEN");
    SetEnvironmentVariableW(L"TV_BROKEN", nullptr);
    ASSERT_TRUE(broken);
    // The lone surrogate is neither replaced nor refused by env_var: it comes through as bytes
    // that fail is_valid_utf8, while the readable prefix stays intact.
    EXPECT_FALSE(platform::is_valid_utf8(*broken));
    EXPECT_TRUE(broken->starts_with("https://a"));
}

TEST(OsWin32, APathFromTheEnvironmentKeepsEveryUnit) {
    // A lone surrogate is no text, but it still spells a name the system can hold.
    SetEnvironmentVariableW(L"TV_BROKEN_HOME", L"C:\\a\xD800");
    // env_path keeps the raw UTF-16 units, so the native form equals exactly what was written,
    // surrogate included.
    const auto home = platform::env_path("TV_BROKEN_HOME");
    SetEnvironmentVariableW(L"TV_BROKEN_HOME", nullptr);
    ASSERT_TRUE(home);
    EXPECT_EQ(home->native(), L"C:\\a\xD800");
    // Once cleared the variable is unset and env_path gives nullopt, whereas an empty value below
    // gives an empty path.
    EXPECT_EQ(platform::env_path("TV_BROKEN_HOME"), std::nullopt);
    test::ScopedEnv empty("TV_EMPTY", "");
    EXPECT_EQ(platform::env_path("TV_EMPTY"), fs::path());
}

TEST(OsWin32, TheExecutableAndTheArguments) {
    auto exe = platform::executable_path();
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_EQ(exe->filename(), "platform_tests.exe");
    const auto args = platform::command_line_args();
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args.front().find("platform_tests"), std::string::npos);
    // With no argc and no argv, program_arguments must produce the same list that
    // command_line_args reads from the system.
    EXPECT_EQ(platform::program_arguments(0, nullptr), args);
}

TEST(OsWin32, PathsAreUtf16AtTheSeam) {
    test::TempDir dir;
    const std::string name = "\u00e5\u00e4\u00f6 \u2713 \U0001F600.txt";
    const fs::path file = dir.path() / platform::path_from_utf8(name);
    // path_from_utf8 yields the UTF-16 name, checked unit for unit against the wide literal.
    EXPECT_EQ(file.filename().native(), L"\u00e5\u00e4\u00f6 \u2713 \U0001F600.txt");
    ASSERT_TRUE(platform::write_file(file, "x"));
    bool seen = false;
    // Reading the folder back checks the name round-trips through the file system to the same
    // UTF-8, not just through the path object built here.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        seen = seen || platform::path_to_utf8(entry.path().filename()) == name;
    EXPECT_TRUE(seen);
    EXPECT_EQ(platform::read_file(file).value(), "x");
    ASSERT_TRUE(platform::rename_over(file, dir / "moved.txt"));
    // remove_file gives true when it removed a file and false when there was nothing to remove; an
    // absent file is not an error.
    EXPECT_EQ(platform::remove_file(dir / "moved.txt").value(), true);
    EXPECT_EQ(platform::remove_file(dir / "moved.txt").value(), false);
    // A lone surrogate is no text: replaced in the lossy form, refused in the exact one.
    const fs::path broken(std::wstring(L"a\xD800" L"b"));
    // The lossy form puts U+FFFD in place of the lone unit, so "a", the replacement and "b"
    // remain.
    EXPECT_EQ(platform::path_to_utf8(broken), "a\uFFFDb");
    EXPECT_EQ(platform::path_to_utf8_exact(broken), std::nullopt);
    EXPECT_EQ(platform::path_to_utf8_exact(fs::path(L"ok")), "ok");
    EXPECT_FALSE(platform::read_file(dir / "missing").has_value());
}

TEST(OsWin32, TheLockWaitsWhileAnotherHandleHoldsIt) {
    test::TempDir dir;
    const fs::path lock_file = dir / "accounts.lock";
    // Declared outside the block because a std::async future blocks in its destructor until the
    // task ends; destroyed inside the block, it would wait on a lock that first still holds.
    std::future<bool> second;
    {
        platform::FileLock first(lock_file);
        ASSERT_TRUE(first.held());
        // The second FileLock is built on its own thread, and its constructor is expected to block
        // until the lock can be taken.
        second = std::async(std::launch::async, [&] { return platform::FileLock(lock_file).held(); });
        // Held by another handle: the second one keeps waiting while the first is held.
        EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    }
    // Leaving the block destroyed first, so the waiting lock should now be granted well within 30
    // seconds.
    ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(second.get());
}
