#pragma once
// Ends a child at once, as a crash or the task manager would, for the tests of what such an end
// leaves behind.

#include "platform/process.hpp"

namespace tolvan::test {

// The exit code `wait` then gives.
int end_abruptly(platform::Child& child);

}  // namespace tolvan::test
