#include <csignal>

#include "support/end_child.hpp"

namespace tolvan::test {

int end_abruptly(platform::Child& child) {
    ::kill(child.pid(), SIGKILL);
    return 128 + SIGKILL;
}

}  // namespace tolvan::test
