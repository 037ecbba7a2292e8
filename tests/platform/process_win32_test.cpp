/*
 * Checks spawn on Windows through a probe helper whose first argument picks what it reports on
 * standard output: its arguments as hex, an environment variable, its folder, whether a handle
 * reached it, a flood of error output, or UTF-16 units. run always pipes output, captures both
 * streams and waits, so most tests compare only captured text and the exit code. Other tests cover
 * polling, verbatim command lines for cmd, and a tied child ending with its killed parent.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/process.hpp"
#include "support/first_line.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;

namespace {

const std::string probe = TOLVAN_TEST_PROGRAM_DIR "/probe_child_win32" TOLVAN_TEST_PROGRAM_SUFFIX;

// Each byte becomes two lowercase hex digits, so "a b" gives "612062".
std::string hex_of(const std::string& text) {
    std::string out;
    char pair[3];
    for (unsigned char c : text) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        out += pair;
    }
    return out;
}

platform::CapturedOutput run(const std::vector<std::string>& args, platform::SpawnOptions options = {},
                             int* code = nullptr) {
    options.pipe_output = true;
    // The strings are turned into ProcessArg values through the vector's range constructor.
    auto child = platform::spawn(probe, {args.begin(), args.end()}, options);
    // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that returns a
    // value; on failure the result is empty.
    EXPECT_TRUE(child) << child.error();
    if (!child) return {};
    auto captured = platform::capture_output(*child);
    const int status = child->wait();
    // The exit code is reported only when the caller passes somewhere to put it.
    if (code) *code = status;
    return captured;
}

}  // namespace

TEST(ProcessWin32, EveryArgumentArrivesIntact) {
    // The list spans the Windows quoting cases: embedded quotes, trailing backslashes, backslashes
    // before a quote, an empty argument, a tab, outer spaces and text outside ASCII.
    const std::vector<std::string> args = {
        "plain", "with space", "", "quote\"inside", "trailing\\", "ends in a quote\\\"",
        "back\\\\\"slash", "a\\\\b", "tab\there", "\\\\server\\share\\", "\"\"", "\u00fcn\u00efc\u00f8d\u00e9 \u2713",
        "caf\u00e9 \U0001F600", " leading and trailing ",
    };
    // "args" selects the probe's mode and is left out of the expected output.
    std::vector<std::string> given = {"args"};
    given.insert(given.end(), args.begin(), args.end());
    const auto captured = run(given);
    std::string expected;
    // One hex line per argument, so an empty argument or a lost space shows as a difference in the
    // text.
    for (const auto& a : args) expected += hex_of(a) + "\n";
    EXPECT_EQ(captured.out, expected);
}

TEST(ProcessWin32, EnvironmentFolderAndExitCode) {
    test::TempDir dir;
    test::ScopedEnv inherited("TV_INHERITED", "from us");
    platform::SpawnOptions options;
    // "tv_inherited" in lower case replaces the inherited TV_INHERITED.
    options.env = {{"TV_PROBE", "\u00e5 b"}, {"tv_inherited", "replaced"}};
    options.working_dir = dir.path();
    EXPECT_EQ(run({"env", "TV_PROBE"}, options).out, "\u00e5 b\n");
    // Names are the same whatever their case, as Windows has them.
    EXPECT_EQ(run({"env", "TV_INHERITED"}, options).out, "replaced\n");
    // Without options, the value set in this process reaches the child unchanged.
    EXPECT_EQ(run({"env", "TV_INHERITED"}).out, "from us\n");
    EXPECT_EQ(run({"env", "TV_NEVER_SET"}).out, "unset\n");
    const std::string cwd = run({"cwd"}, options).out;
    // The reported folder ends in a newline, dropped here; equivalent compares the folder as the
    // file system resolves it, not as text.
    EXPECT_EQ(std::filesystem::equivalent(cwd.substr(0, cwd.size() - 1), dir.path()), true) << cwd;
    int code = -1;
    // The probe exits with this value, and the cast shows all 32 bits reach the caller through the
    // int that wait returns.
    run({"exit", "0xC0000005"}, {}, &code);
    EXPECT_EQ(static_cast<std::uint32_t>(code), 0xC0000005u);
}

TEST(ProcessWin32, OnlyTheStandardHandlesAreInherited) {
    // The event is made inheritable and its numeric value passed as an argument; the probe exits 0
    // when that handle is not valid in the child.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE event = CreateEventW(&inherit, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(event));
    // Checked both with and without pipes on the standard streams.
    for (bool pipes : {false, true}) {
        platform::SpawnOptions options;
        options.pipe_output = pipes;
        options.null_input = true;
        auto child = platform::spawn(probe, {"handle", value}, options);
        ASSERT_TRUE(child) << child.error();
        // Output is drained before waiting, and its content is not needed.
        if (pipes) (void)platform::capture_output(*child);
        EXPECT_EQ(child->wait(), 0) << "the event handle reached the child";
    }
    CloseHandle(event);
}

TEST(ProcessWin32, BothPipesAreReadTogether) {
    // The probe writes "out" to standard output and 300000 bytes to standard error; both arriving
    // complete shows capture_output kept reading the error pipe while it waited on the other.
    const auto captured = run({"flood", "300000"});
    EXPECT_EQ(captured.out, "out");
    EXPECT_EQ(captured.err, std::string(300000, 'e'));
}

TEST(ProcessWin32, PollingAndMissingPrograms) {
    auto child = platform::spawn(probe, {"sleep", "30000"});
    ASSERT_TRUE(child) << child.error();
    auto running = child->poll_exit();
    ASSERT_TRUE(running) << running.error();
    EXPECT_EQ(*running, std::nullopt);
    // try_wait, like poll_exit, gives nothing while the child still runs.
    EXPECT_EQ(child->try_wait(), std::nullopt);
    // Ends the child with exit code 9, which try_wait is then polled for, at most 1000 times 10 ms
    // apart.
    TerminateProcess(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(child->pid())), 9);
    std::optional<int> ended;
    for (int i = 0; i < 1000 && !(ended = child->try_wait()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ended, 9);
    EXPECT_FALSE(platform::spawn("Z:/nonexistent/tolvan.exe", {}));
    EXPECT_FALSE(platform::spawn("no-such-program-tolvan", {}));
}

TEST(ProcessWin32, TheCommandProcessorGetsItsLineAsItStands) {
    platform::SpawnOptions options;
    options.pipe_output = true;
    // verbatim_args hands the line to cmd as written, so its quotes and "&" reach cmd unchanged,
    // and cmd expands %TV_WORD% from the given environment.
    options.verbatim_args = true;
    options.no_window = true;
    options.env = {{"TV_WORD", "w"}};
    auto child = platform::spawn("cmd", {"/C", "echo \"a b\" & echo [%TV_WORD%]"}, options);
    ASSERT_TRUE(child) << child.error();
    const auto captured = platform::capture_output(*child);
    EXPECT_EQ(child->wait(), 0);
    // The quotes appearing in the output show the line was not requoted on its way.
    EXPECT_NE(captured.out.find("\"a b\""), std::string::npos) << captured.out;
    EXPECT_NE(captured.out.find("[w]"), std::string::npos) << captured.out;
}

TEST(ProcessWin32, PathsReachTheChildUnitForUnitTextOrNot) {
    // A lone surrogate is no text: a path keeps it on its way to the child, and a text
    // arrives as its UTF-16 form.
    const std::filesystem::path odd(std::wstring(L"C:\\a\xD800 b\\x"));
    // The probe's report for odd, each UTF-16 unit as four hex digits.
    const std::string odd_units = "0043003a005c0061d80000200062005c0078";
    platform::SpawnOptions options;
    options.pipe_output = true;
    options.env = {{"TV_PATH", odd}};
    // The third argument joins text and a path into one ProcessArg, so the surrogate must survive
    // inside a mixed argument too.
    auto child = platform::spawn(probe, {"units", odd, "\u00e5 b", platform::ProcessArg("\"") + odd + "\" x"}, options);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(platform::capture_output(*child).out,
              odd_units + "\n" + "00e500200062\n" + "0022" + odd_units + "002200200078\n");
    EXPECT_EQ(child->wait(), 0);
    // The first child has already been waited for, so its handle can be replaced.
    child = platform::spawn(probe, {"env-units", "TV_PATH"}, options);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(platform::capture_output(*child).out, odd_units + "\n");
    EXPECT_EQ(child->wait(), 0);
}

TEST(ProcessWin32, AChildTiedToItsParentEndsWhenTheParentIsKilled) {
    const std::string tied_parent = TOLVAN_TEST_PROGRAM_DIR "/tied_parent" TOLVAN_TEST_PROGRAM_SUFFIX;
    platform::SpawnOptions options;
    options.pipe_output = true;
    // tied_parent starts the probe tied to itself and prints the probe's pid.
    auto parent = platform::spawn(tied_parent, {probe, "sleep", "120000"}, options);
    ASSERT_TRUE(parent) << parent.error();
    platform::PipeReader out(parent->take_output_fd());
    const std::string line = test::first_line(out);
    ASSERT_FALSE(line.empty());
    ASSERT_FALSE(line.starts_with("failed")) << line;
    // The child is opened before the parent is killed, so its handle can still be waited on after
    // the parent ends.
    const HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(std::stoul(line)));
    ASSERT_NE(child, nullptr);
    // A zero timeout only looks: WAIT_TIMEOUT means the child is still running.
    EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    TerminateProcess(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(parent->pid())), 9);
    EXPECT_EQ(parent->wait(), 9);
    // Waits up to 20 seconds for the tie to end the child.
    const bool gone = WaitForSingleObject(child, 20000) == WAIT_OBJECT_0;
    EXPECT_TRUE(gone) << "the child outlived its parent";
    if (!gone) TerminateProcess(child, 9);
    CloseHandle(child);
}
