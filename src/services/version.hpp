#pragma once

#include <string_view>

namespace tolvan::services {

// The launcher's own version: shown in its windows, printed by the console, registered under
// Apps & features, and compared with the release server's launcher. CMake reads it from this line
// as the project's version, which the Windows version record carries.
inline constexpr std::string_view launcher_version = "0.1.2";

}  // namespace tolvan::services
