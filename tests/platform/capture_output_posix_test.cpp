#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;

TEST(CaptureOutput, ReadsBothPipesTogetherSoAChildFillingOneCannotStall) {
    platform::SpawnOptions options;
    options.pipe_output = true;
    // Far more than a pipe holds, on standard error first: reading one pipe to its end before
    // the other would wait forever.
    auto child = platform::spawn("sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; echo out"}, options);
    ASSERT_TRUE(child) << child.error();
    const auto captured = platform::capture_output(*child);
    EXPECT_EQ(captured.out, "out\n");
    EXPECT_EQ(captured.err, std::string(300000, 'e'));
    EXPECT_EQ(child->wait(), 0);
}

TEST(CaptureOutput, NullOutputSendsBothStreamsToTheNullDevice) {
    test::TempDir dir;
    platform::SpawnOptions options;
    options.null_output = true;
    const std::string probe = (dir / "fds").string();
    auto child = platform::spawn(
        "sh", {"-c", "fds=$(readlink /proc/$$/fd/1 /proc/$$/fd/2); echo \"$fds\" > \"$0\"", probe}, options);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(test::read_all(probe), "/dev/null\n/dev/null\n");
}
