#pragma once
// Which system the tests were built for. A test file whose tests need what only POSIX systems give
// is named *_posix_test.cpp and is not built for Windows at all; a single such test in a file that
// runs on both skips itself there, saying why:
//     if (test::windows_build()) GTEST_SKIP() << "symbolic links need a privilege on Windows";

namespace tolvan::test {

bool windows_build();

}  // namespace tolvan::test
