/*
 * Checks POSIX child handling through platform::spawn and its helpers: which descriptors a child
 * inherits, polling for an exit without blocking, reading a pipe to end of file, and adding
 * execute bits to a file. The children are shell commands whose exit status reports what they saw,
 * so each check reads its result back through wait or poll_exit.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;
namespace fs = std::filesystem;

TEST(ProcessGame, OnlyTheStandardStreamsReachAChildThatAsksForIt) {
    // At least 3, so it is not a standard stream; opened without O_CLOEXEC, it survives exec
    // unless spawn closes it.
    const int inheritable = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    ASSERT_GE(inheritable, 3);
    // The probe exits 1 when the descriptor is visible through /proc/self/fd and 0 otherwise, so 0
    // means it did not reach the child.
    const std::string probe = "[ -e /proc/self/fd/" + std::to_string(inheritable) + " ] && exit 1; exit 0";
    for (bool close_other_fds : {false, true}) {
        platform::SpawnOptions options;
        options.close_other_fds = close_other_fds;
        options.pipe_output = true;  // the pipes still arrive as standard output and error
        // The redirections use descriptors 1 and 2, so the pipes must still sit there even when
        // every other descriptor is closed.
        auto child = platform::spawn("sh", {"-c", probe + " >&1 2>&2"}, options);
        ASSERT_TRUE(child) << child.error();
        // Without close_other_fds the descriptor leaks through and the probe exits 1; with it the
        // probe exits 0.
        EXPECT_EQ(child->wait(), close_other_fds ? 0 : 1);
    }
    ::close(inheritable);
}

TEST(ProcessGame, PollingReportsRunningEndedAndALostChild) {
    platform::SpawnOptions options;
    options.null_input = true;
    // exec makes the shell replace itself with sleep, so pid() is the sleeping process itself and
    // the later kill hits it directly.
    auto child = platform::spawn("sh", {"-c", "exec sleep 30"}, options);
    ASSERT_TRUE(child);
    auto running = child->poll_exit();
    ASSERT_TRUE(running) << running.error();
    // A running child gives success with nullopt rather than an error.
    EXPECT_EQ(*running, std::nullopt);

    auto quick = platform::spawn("sh", {"-c", "exit 5"});
    ASSERT_TRUE(quick);
    std::expected<std::optional<int>, std::string> ended;
    // Polls at most 500 times, 10 ms apart (about 5 seconds), stopping early on an error or once a
    // code arrives.
    for (int i = 0; i < 500 && (ended = quick->poll_exit()) && !*ended; ++i) ::usleep(10'000);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, 5);
    EXPECT_EQ(quick->poll_exit().value(), 5);  // remembered once seen

    ::kill(child->pid(), SIGKILL);
    ::waitpid(child->pid(), nullptr, 0);  // reaped behind its back
    // The child was reaped by waitpid outside its handle, so poll_exit fails and reports the
    // system's error text with its number.
    auto lost = child->poll_exit();
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), "No child processes (os error 10)");
}

TEST(ProcessGame, PipeReaderReadsToTheEndAndClosesItsEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "abcdef", 6), 6);
    ::close(fds[1]);
    {
        // The reader takes ownership of fds[0]; with a 4-byte buffer, the 6 bytes arrive as 4 then
        // 2, and 0 marks end of file.
        platform::PipeReader reader(fds[0]);
        char buffer[4];
        EXPECT_EQ(reader.read(buffer).value(), 4u);
        EXPECT_EQ(reader.read(buffer).value(), 2u);
        EXPECT_EQ(reader.read(buffer).value(), 0u);
    }
    // F_GETFD failing after the reader's scope shows its destructor closed the descriptor.
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);
    platform::PipeReader bad(-1);
    char buffer[4];
    // A read on -1 fails with the system's message for the error as its text.
    EXPECT_EQ(bad.read(buffer).error(), "Bad file descriptor");
}

TEST(ProcessGame, MarkExecutableAddsExecuteWhereReadIs) {
    test::TempDir dir;
    const auto file = dir / "tolvan.exe";
    test::write_all(file, "#!/bin/sh\nexit 7\n");
    // The start is owner read/write and group read, with nothing for others; mark_executable adds
    // execute only where read is set, so owner and group gain it and others stay empty.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    platform::mark_executable(file);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::owner_exec | fs::perms::group_read |
                                                  fs::perms::group_exec);
    // Running the script and getting its exit 7 shows the new bits make it executable.
    auto child = platform::spawn(file.string(), {});
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->wait(), 7);
    platform::mark_executable(dir / "missing");  // nothing to do, nothing thrown
}
