/*
 * Checks spawn's end_with_parent option on POSIX. A helper program starts a tied child and prints
 * its pid, and killing the helper must end that child as well. A second test runs each start with
 * and without the option and requires the same output, exit code and start failure, so tying a
 * child changes nothing else about how it starts.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/process.hpp"
#include "support/first_line.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string tied_parent = TOLVAN_TEST_PROGRAM_DIR "/tied_parent" TOLVAN_TEST_PROGRAM_SUFFIX;

// Running, not ended: a process that has ended but is not yet reaped (a zombie) counts as gone.
bool running(int pid) {
    // A missing stat file means the process is gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The state letter follows the last ")" and a space; rfind is used because the command name
    // inside the parentheses may itself hold ")". For "42 (sh) S ...", ")" is at 6 and the state
    // at 8.
    const std::size_t state = line.rfind(')');
    // The bound check keeps a cut-short line from reading past its end.
    return state != std::string::npos && state + 2 < line.size() && line[state + 2] != 'Z';
}

struct Outcome {
    std::string out, err;
    int code = -1;
    // Set only when spawn itself fails, in which case out and err are empty and code stays -1.
    std::string failure;  // the start's own failure
    bool operator==(const Outcome&) const = default;
};

Outcome run(const platform::ProcessArg& program, const std::vector<platform::ProcessArg>& args,
            platform::SpawnOptions options) {
    auto child = platform::spawn(program, args, options);
    if (!child) return {"", "", -1, child.error()};
    // Output is captured only when piped; otherwise both streams stay empty.
    auto captured = options.pipe_output ? platform::capture_output(*child) : platform::CapturedOutput{};
    const int code = child->wait();
    return {std::move(captured.out), std::move(captured.err), code, ""};
}

}  // namespace

TEST(ProcessTied, AChildTiedToItsParentEndsWhenTheParentIsKilled) {
    platform::SpawnOptions options;
    options.pipe_output = true;
    options.null_input = true;
    auto parent = platform::spawn(tied_parent, {"sleep", "120"}, options);
    ASSERT_TRUE(parent) << parent.error();
    platform::PipeReader out(parent->take_output_fd());
    // The helper's first line is either the tied child's pid or a message starting with "failed".
    const std::string line = test::first_line(out);
    ASSERT_FALSE(line.empty());
    ASSERT_FALSE(line.starts_with("failed")) << line;
    const int child = std::stoi(line);
    ASSERT_TRUE(running(child));

    ::kill(parent->pid(), SIGKILL);
    // SIGKILL gives the helper no chance to act, so the child can only end through the tie itself.
    EXPECT_EQ(parent->wait(), 128 + SIGKILL);
    bool gone = false;
    // Polls at most 2000 times, 10 ms apart (about 20 seconds), updating gone before each pause.
    for (int i = 0; i < 2000 && !(gone = !running(child)); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gone) << "the child " << child << " outlived its parent";
    // A child that outlived its parent is killed here so it does not linger after the test.
    if (!gone) ::kill(child, SIGKILL);
}

TEST(ProcessTied, ATiedChildStartsAsAnyOtherDoes) {
    test::TempDir dir;
    const fs::path not_executable = dir / "plain.sh";
    // Written with mode 0644 and no execute bit, so starting it must fail, and fail the same way
    // whether tied or not.
    std::ofstream(not_executable) << "exit 0\n";
    ::chmod(not_executable.c_str(), 0644);
    const int inheritable = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    ASSERT_GE(inheritable, 3);
    // The script reports $1, the variable and its folder, copies its input, writes to standard
    // error, and exits 4 if the inherited descriptor is visible and 3 otherwise.
    const std::string script = "echo \"$1|$TV_PROBE|$(pwd)\"; cat; echo err >&2; [ -e /proc/self/fd/" +
                               std::to_string(inheritable) + " ] && exit 4; exit 3";
    struct Case {
        const char* name;
        platform::ProcessArg program;
        std::vector<platform::ProcessArg> args;
        bool pipe, null_input, null_output, close_other_fds;
    };
    const Case cases[] = {
        {"by name, piped", "sh", {"-c", script, "sh", "one arg"}, true, true, false, false},
        {"other descriptors closed", "sh", {"-c", script, "sh", "x"}, true, true, false, true},
        {"by path, discarded", "/bin/sh", {"-c", script}, false, true, true, true},
        {"missing by name", "no-such-program-tolvan", {}, true, false, false, false},
        {"missing by path", dir / "missing", {}, true, false, false, false},
        {"not executable", not_executable, {}, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SpawnOptions options;
        options.working_dir = dir.path();
        options.env = {{"TV_PROBE", "a b"}};
        options.pipe_output = c.pipe;
        options.null_input = c.null_input;
        options.null_output = c.null_output;
        options.close_other_fds = c.close_other_fds;
        // The two runs differ only in end_with_parent, set just before the second.
        const Outcome untied = run(c.program, c.args, options);
        options.end_with_parent = true;
        const Outcome tied = run(c.program, c.args, options);
        EXPECT_EQ(tied, untied) << tied.out << tied.err << tied.failure << " | " << untied.out << untied.err
                                << untied.failure;
        // Both runs could fail and still compare equal; this requires each outcome to carry an
        // exit code or a start failure.
        EXPECT_TRUE(tied.code >= 0 || !tied.failure.empty());
    }
    ::close(inheritable);
}
