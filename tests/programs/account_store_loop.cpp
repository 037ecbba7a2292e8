// A second launcher process that keeps changing the account store: it adds accounts one store
// operation at a time, so an update lost to a concurrent writer shows as a missing account.
// Arguments: a prefix for its account ids and how many accounts to add.

#include <fmt/format.h>
#include <string>

#include "services/accounts.hpp"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string prefix = argv[1];
    const int count = std::stoi(argv[2]);
    for (int k = 0; k < count; ++k) {
        const std::string uuid = fmt::format("{}{}", prefix, k);
        tolvan::services::update_account({"Player_" + uuid, uuid, "token-" + uuid, "refresh-" + uuid, 1000});
    }
    return 0;
}
