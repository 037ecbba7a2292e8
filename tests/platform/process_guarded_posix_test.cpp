/*
 * Checks that a Guarded value becomes unusable once a callable throws, and that spawn delivers
 * piped output, arguments, environment and working folder, and turns signals and missing programs
 * into exit codes or failures.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/guarded.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;

namespace {
// Reads until read returns 0 or an error, then closes the descriptor, so the caller hands over
// ownership.
std::string read_fd(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
    ::close(fd);
    return out;
}
}  // namespace

TEST(Guarded, AFailingHolderBreaksItForGood) {
    platform::Guarded<int> g(1);
    EXPECT_EQ(g.with([](int& v) { return ++v; }), 2);
    // The exception propagates out of with, and from then on the value counts as broken.
    EXPECT_THROW(g.with([](int&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
    // Once broken, with no longer runs the callable and gives nullopt; a void callable gives a
    // false result, as the next line shows.
    EXPECT_EQ(g.with([](int& v) { return v; }), std::nullopt);
    EXPECT_FALSE(g.with([](int&) {}));
    EXPECT_TRUE(g.broken());
}

TEST(Process, PipesOutputPassesArgumentsEnvironmentAndFolder) {
    test::TempDir dir;
    platform::SpawnOptions options;
    options.working_dir = dir.path();
    options.env = {{"TV_PROBE", "a b"}};
    options.pipe_output = true;
    // After the script, "sh" becomes $0 and "one arg" becomes $1, so an argument holding a space
    // arrives as one word.
    auto child = platform::spawn("sh", {"-c", "echo \"$1|$TV_PROBE|$(pwd)\"; echo err >&2; exit 3", "sh", "one arg"},
                                 options);
    ASSERT_TRUE(child) << child.error();
    const std::string out = read_fd(child->take_output_fd());
    const std::string err = read_fd(child->take_error_fd());
    EXPECT_EQ(out, "one arg|a b|" + dir.path().string() + "\n");
    EXPECT_EQ(err, "err\n");
    EXPECT_EQ(child->wait(), 3);
}

TEST(Process, SignalGives128PlusItsNumberAndMissingProgramFails) {
    auto child = platform::spawn("sh", {"-c", "kill -9 $$"});
    ASSERT_TRUE(child);
    // 137 is 128 plus 9, the number of SIGKILL, which the shell sends to itself.
    EXPECT_EQ(child->wait(), 137);
    // spawn fails both for a path that does not exist and for a name that is not found when
    // searched for.
    EXPECT_FALSE(platform::spawn("/nonexistent/tolvan.exe", {}));
    EXPECT_FALSE(platform::spawn("no-such-program-tolvan", {}));
}
