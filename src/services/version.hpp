#pragma once

#include <string_view>

namespace tolvan::services {

// The launcher's own version: shown in its windows, printed by the console, registered under
// Apps & features, and compared with the release server's launcher.
inline constexpr std::string_view launcher_version = "0.1.2";

}  // namespace tolvan::services
