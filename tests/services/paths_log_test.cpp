/*
 * Tests the data-folder paths, `normalize_path` and the launcher log from `services/paths_log`.
 * The data folder comes from `TOLVAN_HOME`, then `APPDATA`, then the working folder, and every
 * launcher and game file path is built below it without touching the disk. `init_log_file` moves
 * the current `logs/launcher.log` to `launcher-previous.log` and starts an empty one.
 * `log_write_line` and `log_write_lines` then append whole lines, with control and non-text bytes
 * replaced. The tests change process-wide environment values and the working folder through scoped
 * guards that put them back when they go out of scope.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "platform/path_text.hpp"
#include "services/paths_log.hpp"
#include "support/temp_dir.hpp"
#include "support/windows_build.hpp"

using namespace tolvan;
using std::filesystem::path;

namespace {

// The current working folder set to `folder` for the life of the object.
class ScopedCwd {
public:
    // `old_` is set in the initializer list, before the body moves to `folder`, so it holds the
    // folder to return to. If `current_path(folder)` throws, the object is never built, and the
    // destructor does not run.
    explicit ScopedCwd(const path& folder) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    // Members and locals are destroyed in reverse order, so a `ScopedCwd` declared after a
    // `TempDir` restores the old folder before the temporary one is removed.
    ~ScopedCwd() { std::filesystem::current_path(old_); }

private:
    path old_;
};

}  // namespace

// The case order sets the priority: a set `TOLVAN_HOME` wins even when it is empty or relative,
// `APPDATA` gets `.tolvan` appended, and with neither set the result is the relative `.tolvan`.
TEST(DataDir, ComesFromTolvanHomeThenAppdataThenTheWorkingFolder) {
    if (test::windows_build()) GTEST_SKIP() << "on Windows no environment value can be text that is not UTF-8";
    struct Case {
        const char* home;
        const char* appdata;
        path expected;
    };
    // A null value leaves the variable unset for that case. The raw `\xff\xfe` case shows that
    // bytes which are not UTF-8 pass through unchanged.
    const Case cases[] = {
        {"/srv/tolvan home", "/users/a/roaming", "/srv/tolvan home"},
        {"rel/home", nullptr, "rel/home"},  // verbatim: not made absolute
        {"", "/users/a/roaming", ""},       // empty names the working folder
        {"/raw/\xff\xfe", nullptr, "/raw/\xff\xfe"},
        {nullptr, "/users/a/roaming", "/users/a/roaming/.tolvan"},
        {nullptr, nullptr, ".tolvan"},
    };
    // Both guards are rebuilt on each pass, so every case starts from the values it names and none
    // carries over to the next.
    for (const auto& c : cases) {
        test::ScopedEnv home("TOLVAN_HOME", c.home);
        test::ScopedEnv appdata("APPDATA", c.appdata);
        EXPECT_EQ(services::data_dir(), c.expected) << (c.home ? c.home : "(unset)");
    }
}

// With `TOLVAN_HOME` set to `/d`, launcher files land in `/d/launcher/` and a game version `v`
// resolves to `/d/versions/v/tolvan.exe`.
TEST(DataDir, NamesEveryFileBelowIt) {
    test::ScopedEnv home("TOLVAN_HOME", "/d");
    EXPECT_EQ(services::accounts_file_path(), "/d/launcher/accounts.json");
    EXPECT_EQ(services::account_file_path(), "/d/launcher/account.json");
    EXPECT_EQ(services::server_list_path(), "/d/launcher/servers.json");
    EXPECT_EQ(services::news_cache_path(), "/d/launcher/news.json");
    EXPECT_EQ(services::updates_dir(), "/d/launcher/updates");
    EXPECT_EQ(services::game_exe_path("0.2.0"), "/d/versions/0.2.0/tolvan.exe");
    // The version is one component: even one that looks like a root stays below `versions`.
    EXPECT_EQ(services::game_exe_path("/etc"), "/d/versions//etc/tolvan.exe");
}

// `APPDATA` stays unset for the whole test, so the fallback without `TOLVAN_HOME` is the relative
// `.tolvan`.
TEST(DataDir, RelativeHomeAndNoSettingsAreRelativeToTheWorkingFolder) {
    test::ScopedEnv appdata("APPDATA", nullptr);
    {
        test::ScopedEnv home("TOLVAN_HOME", nullptr);
        EXPECT_EQ(services::news_cache_path(), ".tolvan/launcher/news.json");
    }
    test::ScopedEnv home("TOLVAN_HOME", "rel");
    EXPECT_EQ(services::game_exe_path("1.0"), "rel/versions/1.0/tolvan.exe");
    // Nothing is created: the path operations never touch the disk.
    test::TempDir dir;
    // The working folder becomes an empty temporary folder, so any folder the path functions
    // created relative to `rel` would appear there and fail `is_empty`.
    ScopedCwd cwd(dir.path());
    (void)services::accounts_file_path();
    (void)services::updates_dir();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// An existing file given with capitals, as a bare name from its own folder, or through `.`, must
// yield one identical lower-case text.
TEST(NormalizePath, OneFileGivenInOtherCaseOrRelativelyGivesOneText) {
    test::TempDir dir;
    const path file = dir / "Tolvan-Launcher.EXE";
    test::write_all(file, "x");
    const std::string own = services::normalize_path(file);
    // If no ASCII capital is found, the whole text was lower-cased, the folder part included.
    EXPECT_EQ(own.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << own;

    // The bare name only resolves to the same file because the working folder is now the temporary
    // folder.
    ScopedCwd cwd(dir.path());
    EXPECT_EQ(services::normalize_path("Tolvan-Launcher.EXE"), own);
    EXPECT_EQ(services::normalize_path(dir / "." / "Tolvan-Launcher.EXE"), own);
    // Linux file names do not fold case, so the other spelling does not exist; its lower-cased
    // text is still the same.
    EXPECT_EQ(services::normalize_path(dir / "TOLVAN-launcher.exe"), own);
}

// `missing/../file` is returned as given because its folder does not exist. It therefore does not
// compare equal to the resolved `file`, even though the text would reduce to it.
TEST(NormalizePath, APathThatDoesNotExistKeepsTheFormItWasGiven) {
    if (test::windows_build()) GTEST_SKIP() << "Windows resolves a missing folder's \"..\" by the text alone";
    test::TempDir dir;
    test::write_all(dir / "file", "x");
    ScopedCwd cwd(dir.path());
    EXPECT_EQ(services::normalize_path("missing/../file"), "missing/../file");
    EXPECT_NE(services::normalize_path("missing/../file"), services::normalize_path("file"));
}

// The expected text shows full Unicode lowering. Capital sigma becomes final `ς` at the end of a
// word and `σ` elsewhere, and the title-case digraph `ǅ` becomes `ǆ`. A byte that is not UTF-8
// becomes U+FFFD, written as `EF BF BD`.
TEST(NormalizePath, LowerCasesByTheFullUnicodeRulesAndRepairsBadText) {
    EXPECT_EQ(services::normalize_path(platform::path_from_utf8("/nowhere/ÄÖÜ/ΣΑΣ/ǅ")), "/nowhere/äöü/σας/ǆ");
    EXPECT_EQ(services::normalize_path(platform::path_from_utf8("/nowhere/A\xff")), "/nowhere/a\xEF\xBF\xBD");
}

// Each written message gains exactly one `\n`. The second `init_log_file` moves the first run's
// two lines to `launcher-previous.log`, and `launcher.log` keeps only what follows.
TEST(LogFile, EachOpeningStartsANewFileAndKeepsThePreviousOne) {
    test::TempDir dir;
    test::ScopedEnv home("TOLVAN_HOME", dir.path().string());
    services::init_log_file();
    services::log_write_line("[10:00:00] [launcher] first run");
    services::log_write_line("äö");
    services::init_log_file();
    services::log_write_line("[10:01:00] [launcher] second run");
    EXPECT_EQ(test::read_all(dir / "logs/launcher-previous.log"), "[10:00:00] [launcher] first run\näö\n");
    EXPECT_EQ(test::read_all(dir / "logs/launcher.log"), "[10:01:00] [launcher] second run\n");
}

// A folder named `launcher-previous.log` blocks the move. The old log is then truncated, not
// appended to, and writing goes on in the fresh file.
TEST(LogFile, ALogThatCannotBeMovedAsideStartsEmpty) {
    test::TempDir dir;
    test::ScopedEnv home("TOLVAN_HOME", dir.path().string());
    test::write_all(dir / "logs/launcher.log", "old lines\n");
    // Writing a file inside `launcher-previous.log` makes that name a folder.
    test::write_all(dir / "logs/launcher-previous.log/keep", "");  // a folder in the way
    services::init_log_file();
    EXPECT_EQ(test::read_all(dir / "logs/launcher.log"), "");
    services::log_write_line("new");
    EXPECT_EQ(test::read_all(dir / "logs/launcher.log"), "new\n");
}

// `TOLVAN_HOME` names a regular file, so no `logs` folder can exist below it. The write is dropped
// without error, and the file stays empty.
TEST(LogFile, AnUnwritableDataFolderMeansNoLog) {
    test::TempDir dir;
    test::write_all(dir / "a-file", "");
    test::ScopedEnv home("TOLVAN_HOME", (dir / "a-file").string());
    services::init_log_file();
    services::log_write_line("goes nowhere");  // and fails nothing
    EXPECT_EQ(test::read_all(dir / "a-file"), "");
}

// There are 6 threads writing 400 lines each, and every line is a one-digit thread number plus
// 3000 `x`, so 3001 bytes before its newline.
TEST(LogFile, LinesFromManyThreadsNeverInterleave) {
    test::TempDir dir;
    test::ScopedEnv home("TOLVAN_HOME", dir.path().string());
    services::init_log_file();
    constexpr int threads = 6, lines = 400;
    const std::string long_line(3000, 'x');
    {
        std::vector<std::jthread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([&, t] {
                for (int i = 0; i < lines; ++i) services::log_write_line(std::to_string(t) + long_line);
            });
    }
    const std::string log = test::read_all(dir / "logs/launcher.log");
    std::size_t count = 0;
    // If any line was split or mixed with another, some gap between newlines would differ from
    // 3001, or a final fragment would lack its `\n`.
    for (std::size_t start = 0; start < log.size(); ++count) {
        const std::size_t end = log.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        ASSERT_EQ(end - start, long_line.size() + 1) << "line " << count;
        start = end + 1;
    }
    // 6 × 400 gives 2400 lines.
    EXPECT_EQ(count, std::size_t{threads * lines});
}

// `log_write_lines` puts the prefix before every message and must write the whole batch with no
// other thread's line inside it.
TEST(LogFile, ABatchLandsInOnePieceBetweenOtherWritersLines) {
    test::TempDir dir;
    test::ScopedEnv home("TOLVAN_HOME", dir.path().string());
    services::init_log_file();
    // The empty batch adds no line, which the exact count of 50 × 200 + 2000 = 12000 lines checks.
    services::log_write_lines("[stamp] ", {});  // nothing at all
    std::vector<std::string> batch;
    for (int i = 0; i < 200; ++i) batch.push_back("batch " + std::to_string(i));
    constexpr int batches = 50, singles = 2000;
    {
        std::jthread single([] {
            for (int i = 0; i < singles; ++i) services::log_write_line("single");
        });
        for (int b = 0; b < batches; ++b) services::log_write_lines("[stamp] ", batch);
    }
    std::vector<std::string> lines;
    std::istringstream log(test::read_all(dir / "logs/launcher.log"));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), std::size_t(batches * 200 + singles));
    // `next` is the expected index inside the current batch. A `single` is allowed only when
    // `next` is 0, between two batches, and after index 199 it wraps back to 0.
    int next = 0;
    for (const std::string& line : lines) {
        if (line == "single") {
            EXPECT_EQ(next, 0) << "a line of another writer inside a batch";
            continue;
        }
        ASSERT_EQ(line, "[stamp] batch " + std::to_string(next));
        next = (next + 1) % 200;
    }
}

TEST(LogFile, EveryLineIsOneLineWhateverItHolds) {
    test::TempDir dir;
    test::ScopedEnv home("TOLVAN_HOME", dir.path().string());
    services::init_log_file();
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string given;
        std::string written;
    };
    // Every ASCII control but tab, and DEL, as its picture: U+2400 + the control, U+2421.
    std::string controls, pictures;
    // For example, `c` = 0x0A gives the bytes `E2 90 8A`, the UTF-8 of U+240A. Tab is skipped
    // because it is written unchanged.
    for (int c = 0; c < 0x20; ++c) {
        if (c == '\t') continue;
        controls += char(c);
        pictures += {'\xE2', '\x90', char(0x80 + c)};
    }
    controls += '\x7f';
    pictures += "\u2421";
    // C0 controls and DEL become control pictures. C1 controls, the line and paragraph separators,
    // and bytes that are not UTF-8 become U+FFFD. The `s` literal keeps the embedded NUL in the
    // `std::string`.
    const Case cases[] = {
        {"plain text and a Windows path stay", "C:\\new\\tolvan ok", "C:\\new\\tolvan ok"},
        {"a forged line", "Steve\r\n[00:00:00] [error] forged", "Steve\u240D\u240A[00:00:00] [error] forged"},
        {"a lone line feed", "a\nb", "a\u240Ab"},
        {"NUL", "St\0eve"s, "St\u2400eve"},
        {"a terminal's colours", "\x1b[31mred\x1b[0m", "\u241B[31mred\u241B[0m"},
        {"every control", controls, pictures},
        {"tab stays", "\tat game.Main.run", "\tat game.Main.run"},
        {"C1 controls", "a\u0085b\u009b31m\u0080", "a\uFFFDb\uFFFD31m\uFFFD"},
        {"line and paragraph separators", "a\u2028b\u2029c", "a\uFFFDb\uFFFDc"},
        {"not UTF-8", "caf\xe9 \xc3", "caf\uFFFD \uFFFD"},
        {"text and pictures given as such stay", "gr\u00fc\u00df \u2713 \u240A \uFFFD", "gr\u00fc\u00df \u2713 \u240A \uFFFD"},
        {"empty", "", ""},
    };
    // All cases go to one log in table order, so a case that produced two lines would shift every
    // later one.
    std::string expected;
    for (const Case& c : cases) {
        services::log_write_line(c.given);
        expected += c.written + "\n";
    }
    EXPECT_EQ(test::read_all(dir / "logs/launcher.log"), expected);

    // A batch follows the same rule, its stamp too.
    services::init_log_file();
    std::vector<std::string> messages;
    for (const Case& c : cases) messages.push_back(c.given);
    // The stamp's own `\n` must come out as U+240A too, on every line of the batch.
    services::log_write_lines("[00:00:00] [game\n] ", messages);
    expected.clear();
    for (const Case& c : cases) expected += "[00:00:00] [game\u240A] " + c.written + "\n";
    EXPECT_EQ(test::read_all(dir / "logs/launcher.log"), expected);
}
