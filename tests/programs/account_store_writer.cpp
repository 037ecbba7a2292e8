// Saves the account store in a loop until it is killed: every round stores each account again
// with the round in its tokens, so a reader can tell a whole account from a torn one. It prints
// "ready" once the first round is on disk.

#include <cstdio>
#include <fmt/format.h>
#include <string>

#include "services/accounts.hpp"

int main() {
    const std::string padding(1500, 'p');  // long tokens make every write take a while
    for (std::uint64_t round = 0;; ++round) {
        for (int k = 0; k < 16; ++k) {
            tolvan::services::store_account({fmt::format("Player{}", k), fmt::format("{:032x}", k),
                                             fmt::format("token-{}-{}-{}", k, round, padding),
                                             fmt::format("refresh-{}-{}", k, round), round});
        }
        if (round == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
