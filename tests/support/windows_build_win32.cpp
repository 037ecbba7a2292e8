#include "support/windows_build.hpp"

namespace tolvan::test {

bool windows_build() { return true; }

}  // namespace tolvan::test
