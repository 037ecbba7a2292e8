#pragma once
// Readable accounts in test failures.

#include <ostream>

#include "services/accounts.hpp"

namespace tolvan::services {

inline void PrintTo(const SavedAccount& a, std::ostream* out) {
    *out << "{name=" << a.name << " uuid=" << a.uuid << " token=" << a.token << " refresh=" << a.refresh
         << " expires=" << a.expires << "}";
}

}  // namespace tolvan::services
