/*
 * Tests the POSIX game-process service: the reader that turns pipe bytes into UTF-8 lines, the
 * shared GameOutput list, starting a fake game with the account's command line, exit statuses, and
 * refused starts. The fixture points TOLVAN_HOME at a temporary folder, copies a fake_game program
 * to the game's executable path and writes the script it follows. The fake game leaves a
 * NUL-separated start record of its folder, arguments, stdin and descriptors. Reader threads are
 * found by comparing /proc/self/task before and after each start, so a test can wait for them to
 * end before taking the last lines.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <set>
#include <thread>
#include <unistd.h>

#include "services/game_process.hpp"
#include "services/paths_log.hpp"
#include "support/refused_threads.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;
using namespace std::chrono_literals;
using services::GameOutput;
using services::GameProcess;
namespace fs = std::filesystem;

namespace {

// The token and refresh values carry the marker S3CR3T, which the token test searches for in
// captured output, errors and the log.
const services::SavedAccount player{"Steve Two", "0123456789abcdef0123456789abcdef", "token-S3CR3T-abc",
                                    "refresh-S3CR3T", 4'000'000'000};

// What the reader makes of these bytes, written whole and then closed.
std::vector<std::string> read_lines(const std::string& bytes) {
    // A separate writer thread fills the pipe, because a pipe holds only so much and the reader
    // below runs on this thread until end of file.
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // Writes of at most 3000 bytes, so the 20,000-byte case arrives in at least seven
            // pieces that the reader must join into one line.
            const ssize_t n = ::write(fds[1], bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 3000));
            // On a failed write the loop stops; closing the write end still gives the reader end
            // of file, so the test cannot hang.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    GameOutput output;
    // Returns only after the writer has closed its end and every byte has been read.
    services::game_output_reader(platform::PipeReader(fds[0]), output);
    writer.join();
    return output.take_all();
}

std::size_t thread_count() {
    std::size_t n = 0;
    // Each entry of /proc/self/task is one thread of this process, so the count includes gtest's
    // and the test's own threads.
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

std::set<std::string> thread_ids() {
    std::set<std::string> ids;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) ids.insert(task.path().filename().string());
    return ids;
}

class GameProcessTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // The space in the folder name checks that paths reach the game as single arguments.
    fs::path home = dir / "data home with spaces";
    test::ScopedEnv env{"TOLVAN_HOME", home.string()};
    GameOutput output;
    std::set<std::string> readers;  // the thread ids of the output readers this test started

    fs::path install_game(const std::string& script) {
        const fs::path exe = services::game_exe_path("0.2.0");
        fs::create_directories(exe.parent_path());
        // Overwrites any copy left by an earlier install in the same test, so one test can install
        // several scripts.
        fs::copy_file(TOLVAN_TEST_PROGRAM_DIR "/fake_game", exe, fs::copy_options::overwrite_existing);
        test::write_all(home / "fake-game-script", script);
        return exe;
    }
    GameProcess start(const std::string& script) {
        // Any thread that appears between these two snapshots is taken as a reader of this game.
        const std::set<std::string> before = thread_ids();
        auto game = services::start_game_process(player, install_game(script), output);
        // start_game_process returns a std::expected; its error text becomes the exception
        // message.
        if (!game) throw std::runtime_error(game.error());
        for (const std::string& id : thread_ids())
            if (!before.contains(id)) readers.insert(id);
        return std::move(*game);
    }
    static std::uint32_t wait_for_exit(GameProcess& game) {
        // Polls up to 1000 times at 10 ms, so a game gets about ten seconds to end.
        for (int i = 0; i < 1000; ++i) {
            auto ended = game.try_wait();
            if (!ended) throw std::runtime_error(ended.error());
            // The outer value is the call's success, the inner optional is empty while the game
            // still runs.
            if (*ended) return **ended;
            std::this_thread::sleep_for(10ms);
        }
        throw std::runtime_error("the game did not end");
    }
    // Lines until `last` has arrived, then whatever else comes until the readers of this test's
    // games have ended, after which nothing more can.
    std::vector<std::string> lines_through(const std::string& last) {
        std::vector<std::string> lines;
        // Up to 500 rounds of 10 ms wait for `last`; lines taken earlier are kept in arrival
        // order.
        for (int i = 0; i < 500 && std::find(lines.begin(), lines.end(), last) == lines.end(); ++i) {
            for (auto& line : output.take_all()) lines.push_back(std::move(line));
            std::this_thread::sleep_for(10ms);
        }
        const auto reading = [&] {
            const std::set<std::string> now = thread_ids();
            return std::any_of(readers.begin(), readers.end(), [&](const std::string& id) { return now.contains(id); });
        };
        // Waiting until the readers' thread ids leave /proc means lines from the other pipe that
        // arrive after `last` are still collected by the final take.
        for (int i = 0; i < 500 && reading(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(reading()) << "the output readers are still running";
        for (auto& line : output.take_all()) lines.push_back(std::move(line));
        return lines;
    }
    // The start record of the fake game: its working folder, its arguments, then its stdin and
    // descriptor notes.
    std::vector<std::string> start_record() const {
        const std::string record = test::read_all(home / "fake-game-start");
        std::vector<std::string> fields;
        // A field counts only once its NUL is found, so text after the last NUL is dropped.
        for (std::size_t at = 0, end; (end = record.find('\0', at)) != std::string::npos; at = end + 1)
            fields.push_back(record.substr(at, end - at));
        return fields;
    }
};

}  // namespace

TEST(GameOutputReader, LineRules) {
    const std::string long_line(20'000, 'L');  // longer than the 8 KiB buffer, and sent in pieces
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"plain", "one\ntwo\n", {"one", "two"}},
        {"crlf", "one\r\ntwo\r\n", {"one", "two"}},
        {"empty line between", "a\n\nb\n", {"a", "", "b"}},
        {"only a line end", "\r\n", {""}},
        {"lone cr stays", "cr\rinside\n", {"cr\rinside"}},
        {"one cr removed", "a\r\r\n", {"a\r"}},
        {"last line without end", "first\nlast", {"first", "last"}},
        {"cr at the very end stays", "abc\r", {"abc\r"}},
        {"long line whole", "<" + long_line + ">\nafter\n", {"<" + long_line + ">", "after"}},
        {"multi-byte text", "gr\xc3\xbc\xc3\x9f dich \xe2\x9c\x93\n", {"gr\xc3\xbc\xc3\x9f dich \xe2\x9c\x93"}},
        // Another code page's bytes are shown as U+FFFD, and the lines after them still come.
        {"invalid utf-8 replaced", "ok\n\xff\xfe bad\nC:\\Users\\Ren\xe9" "e\r\nafter\n",
         {"ok", "\uFFFD\uFFFD bad", "C:\\Users\\Ren\uFFFDe", "after"}},
        {"a cut sequence", "ok \xe2\x9c\nafter\n", {"ok \uFFFD\uFFFD", "after"}},
        {"invalid last line without end", "ok\n\xc3", {"ok", "\uFFFD"}},
        {"a character split between reads stays whole", std::string(8191, 'a') + "\xc3\xa9\xff\nafter\n",
         {std::string(8191, 'a') + "\u00e9\uFFFD", "after"}},
        {"controls are the writers' to show", std::string("a\x1b[0m\0b\n", 8), {std::string("a\x1b[0m\0b", 7)}},
        {"nothing", "", {}},
    };
    // Each case gets a fresh pipe and a fresh GameOutput.
    for (const auto& c : cases) EXPECT_EQ(read_lines(c.bytes), c.lines) << c.what;
}

TEST(GameOutputList, TakeAllLeavesItEmptyForEveryHandle) {
    GameOutput output;
    // The copy is a second handle to the same list, as the counts below show.
    GameOutput other = output;
    output.append("a");
    other.append("b");
    // Both appends landed in one list, so either handle sees two lines.
    EXPECT_EQ(other.waiting(), 2u);
    EXPECT_EQ(output.take_all(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(other.waiting(), 0u);
    EXPECT_TRUE(other.take_all().empty());
}

TEST(GameOutputList, TheFirstLinesAreTakenUpToACountOrASizeAndTheRestWait) {
    using Lines = std::vector<std::string>;
    const Lines waiting = {"aa", "bb", "cc", "dd", "ee"};
    struct Case {
        std::size_t lines, bytes;
        Lines taken;
    };
    // Lines are taken while the bytes taken so far are below the size: with a size of 3, "aa"
    // makes 2, "bb" is still taken and makes 4, then it stops; a size of 5 lets "cc" in at 4.
    for (const Case& c : {Case{2, 100, {"aa", "bb"}}, Case{10, 100, waiting}, Case{10, 3, {"aa", "bb"}},
                          Case{10, 4, {"aa", "bb"}}, Case{10, 5, {"aa", "bb", "cc"}},
                          Case{10, 0, {"aa"}},  // one line at the least, however long
                          Case{0, 100, {}}}) {
        GameOutput output;
        for (const std::string& line : waiting) output.append(line);
        EXPECT_EQ(output.take_first(c.lines, c.bytes), c.taken) << c.lines << " " << c.bytes;
        // The rest, in order, for the next take.
        EXPECT_EQ(output.take_all(), Lines(waiting.begin() + std::ptrdiff_t(c.taken.size()), waiting.end()));
    }
    // An empty list gives an empty result rather than a forced first line.
    EXPECT_TRUE(GameOutput().take_first(10, 100).empty());
}

TEST_F(GameProcessTest, StartsInTheDataFolderWithItsCommandLine) {
    // Opened without O_CLOEXEC, so the empty "fds=" note below shows the start closes such
    // descriptors itself.
    const int inheritable = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    auto game = start("exit 0\n");
    ::close(inheritable);
    EXPECT_GT(game.pid(), 0);
    EXPECT_EQ(wait_for_exit(game), 0u);
    const std::vector<std::string> expected = {
        home.string(),
        "--gameDir", home.string(),  // spaces and all, as one argument
        "--assetsDir", (home / "assets").string(),
        "--assetIndex", "1.8",
        "--version", "1.8.9",
        "--username", "Steve Two",
        "--uuid", "0123456789abcdef0123456789abcdef",
        "--accessToken", "token-S3CR3T-abc",
        "--userType", "msa",
        "stdin=0",  // the null device
        "fds=",     // nothing of the launcher's beyond the three standard streams
    };
    EXPECT_EQ(start_record(), expected);
}

TEST_F(GameProcessTest, ARelativeDataFolderReachesTheGameAsAnAbsolutePath) {
    const fs::path before = fs::current_path();
    // The relative name "rel home" resolves against the temporary folder while the game starts.
    fs::current_path(dir.path());
    test::ScopedEnv relative("TOLVAN_HOME", "rel home");
    home = dir / "rel home";
    auto game = start("exit 0\n");
    // The working folder is restored before any assertion can end the test.
    fs::current_path(before);
    EXPECT_EQ(wait_for_exit(game), 0u);
    const auto record = start_record();
    ASSERT_GE(record.size(), 5u);
    // Compared as paths, since the record's first field is the game's working folder as it reports
    // it.
    EXPECT_EQ(fs::path(record[0]), home);
    EXPECT_EQ(record[2], home.string());
    EXPECT_EQ(record[4], (home / "assets").string());
}

TEST_F(GameProcessTest, ADataFolderWhoseNameIsNotTextReachesTheGameByteForByte) {
    // The bytes 0xff and 0xfe are not UTF-8, so the path must pass as raw bytes, not text.
    home = dir / "data \xff\xfe home";
    test::ScopedEnv odd("TOLVAN_HOME", home.string());
    auto game = start("exit 0\n");
    EXPECT_EQ(wait_for_exit(game), 0u);
    const auto record = start_record();
    ASSERT_GE(record.size(), 5u);
    EXPECT_EQ(record[0], home.string());
    EXPECT_EQ(record[1], "--gameDir");
    EXPECT_EQ(record[2], home.string());
    EXPECT_EQ(record[3], "--assetsDir");
    EXPECT_EQ(record[4], (home / "assets").string());
}

TEST_F(GameProcessTest, BothPipesAreReadLineByLine) {
    // The rep commands write no line end, so the following newline commands end the 9000-byte and
    // 200,000-byte lines.
    auto game = start(
        "out first\\n\n"
        "outrep 9000 x\n"
        "out \\n\n"
        "out crlf\\r\\n\n"
        "err warning one\\r\\n\n"
        "err \\xff\\xfe not text\\n\n"
        "err still read\\n\n"
        "sleep 100\n"
        "errrep 200000 e\n"  // more than a pipe holds: the game must neither block nor die
        "err \\n\n"
        "out after the bad line\\n\n"
        "out no line end\n"
        "exit 3\n");
    EXPECT_EQ(wait_for_exit(game), 3u);
    // "no line end" is the last stdout line and comes without a newline, which also checks that a
    // final unended line is kept.
    auto lines = lines_through("no line end");

    // Each pipe's lines in their order; a line that is not UTF-8 stops neither.
    const std::vector<std::string> from_stderr = {"warning one", "\uFFFD\uFFFD not text", "still read",
                                                  std::string(200'000, 'e')};
    std::vector<std::string> from_stdout, seen_on_stderr;
    for (const auto& line : lines)
        (std::ranges::find(from_stderr, line) != from_stderr.end() ? seen_on_stderr : from_stdout).push_back(line);
    EXPECT_EQ(from_stdout, (std::vector<std::string>{"first", std::string(9000, 'x'), "crlf", "after the bad line",
                                                     "no line end"}));
    EXPECT_EQ(seen_on_stderr, from_stderr);
}

TEST_F(GameProcessTest, ExitCodesAndSignals) {
    auto crashed = start("kill 9\n");
    // A SIGKILL is reported as 128 + 9 = 137.
    EXPECT_EQ(wait_for_exit(crashed), 137u);
    auto failed = start("exit 1\n");
    EXPECT_EQ(wait_for_exit(failed), 1u);
}

TEST(ExitStatusText, DecimalOrHexadecimalByBit31) {
    EXPECT_EQ(services::exit_status_text(0), "exit code: 0");
    EXPECT_EQ(services::exit_status_text(1), "exit code: 1");
    EXPECT_EQ(services::exit_status_text(137), "exit code: 137");
    EXPECT_EQ(services::exit_status_text(0x7fffffff), "exit code: 2147483647");
    // Once bit 31 is set the text switches to hexadecimal: 3221225477 prints as 0xc0000005.
    EXPECT_EQ(services::exit_status_text(0x80000000), "exit code: 0x80000000");
    EXPECT_EQ(services::exit_status_text(3221225477u), "exit code: 0xc0000005");
}

TEST_F(GameProcessTest, AMissingGameIsReportedAndStartsNoReader) {
    const fs::path exe = services::game_exe_path("9.9.9");
    // Counted before the attempt; a failed start must not leave a new thread behind.
    const std::size_t threads = thread_count();
    auto game = services::start_game_process(player, exe, output);
    ASSERT_FALSE(game);
    EXPECT_EQ(game.error(), "couldn't start " + exe.string() + " (No such file or directory)");
    EXPECT_LE(thread_count(), threads);  // readers of earlier games may end meanwhile, none begins
    // The data folder is made before the missing executable is found.
    EXPECT_TRUE(fs::is_directory(home));  // the data folder was made all the same
}

TEST_F(GameProcessTest, AnAccountFieldTheGameWouldGetCutIsRefusedByNameAndNothingStarts) {
    using namespace std::string_literals;
    const fs::path exe = install_game("out started\\n\nexit 0\n");
    struct Case {
        const char* what;
        services::SavedAccount account;
    };
    services::SavedAccount name = player, uuid = player, token = player;
    // The `s` suffix keeps the embedded NUL; a plain literal would end at it.
    name.name = "Steve\0Two"s;
    uuid.uuid = "0123456789abcdef\0"s;
    token.token = "\0token-S3CR3T"s;
    for (const auto& [what, account] : {Case{"player name", name}, Case{"player id", uuid}, Case{"access token", token}}) {
        const std::size_t threads = thread_count();
        auto game = services::start_game_process(account, exe, output);
        ASSERT_FALSE(game) << what;
        EXPECT_EQ(game.error(), "couldn't start " + exe.string() + " (the " + what +
                                    " holds a NUL character, which no program can be given)");
        EXPECT_LE(thread_count(), threads);
    }
    // No record and no output show the fake game never ran for any of the three accounts.
    EXPECT_FALSE(fs::exists(home / "fake-game-start"));
    EXPECT_EQ(output.waiting(), 0u);
}

TEST_F(GameProcessTest, ANameHoldingLineEndsAndControlsReachesTheGameWhole) {
    services::SavedAccount odd = player;
    // Carriage return, line feed, tab and an escape sequence must pass as one argument, unchanged.
    odd.name = "Steve\r\n[00:00:00] [error] x\t\x1b[0m";
    const fs::path exe = install_game("exit 0\n");
    auto game = services::start_game_process(odd, exe, output);
    ASSERT_TRUE(game) << game.error();
    EXPECT_EQ(wait_for_exit(*game), 0u);
    const auto record = start_record();
    ASSERT_GE(record.size(), 11u);
    EXPECT_EQ(record[9], "--username");
    EXPECT_EQ(record[10], odd.name);
}

TEST_F(GameProcessTest, AGameWrittenWithoutTheExecuteBitStillStarts) {
    const fs::path exe = install_game("exit 4\n");
    // Read and write bits only; no one may execute the file.
    fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
    auto game = services::start_game_process(player, exe, output);
    ASSERT_TRUE(game) << game.error();
    EXPECT_EQ(wait_for_exit(*game), 4u);
}

TEST_F(GameProcessTest, TheTokenNeverReachesTheLaunchersLogOrOutput) {
    // Sets up the launcher log under the data folder, which is searched at the end.
    services::init_log_file();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto game = start("out hello\\n\nexit 0\n");
    EXPECT_EQ(wait_for_exit(game), 0u);
    (void)lines_through("hello");
    // The failing start path is checked too, since its error message names the executable.
    auto missing = services::start_game_process(player, home / "none" / "tolvan.exe", output);
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_FALSE(missing);
    // Stdout, stderr, the start error and the log file are each searched for the marker.
    for (const std::string& text : {out, missing.error(), test::read_all(home / "logs" / "launcher.log")})
        EXPECT_EQ(text.find("S3CR3T"), std::string::npos) << text;
}

TEST_F(GameProcessTest, ReadersOfAnEarlierGameShareTheOutput) {
    auto first = start("out from the first\\n\nexit 0\n");
    EXPECT_EQ(wait_for_exit(first), 0u);
    auto second = start("out from the second\\n\nexit 0\n");
    EXPECT_EQ(wait_for_exit(second), 0u);
    auto lines = lines_through("from the second");
    // The two games' readers may append in either order, so the lines are sorted before comparing.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"from the first", "from the second"}));
}

TEST_F(GameProcessTest, AGameWhoseReadersGetNoThreadStillStartsAndRuns) {
    const fs::path exe = install_game("sleep 100\nexit 5\n");
    const std::size_t threads = thread_count();
    std::optional<std::expected<GameProcess, std::string>> game;
    {
        // The start is made inside this scope, where new threads are refused; the process must
        // start anyway.
        test::RefusedThreads refused;
        game.emplace(services::start_game_process(player, exe, output));
    }
    ASSERT_TRUE(*game) << game->error();
    // No reader thread was left running after the refused starts.
    EXPECT_LE(thread_count(), threads);
    EXPECT_EQ(wait_for_exit(**game), 5u);
    // With no reader the game's output is never collected, so the list stays empty.
    EXPECT_EQ(output.waiting(), 0u);
}
