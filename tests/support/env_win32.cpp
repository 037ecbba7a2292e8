#include <windows.h>

#include "platform/utf16.hpp"
#include "support/temp_dir.hpp"

namespace tolvan::test {

// The system's environment, which the program reads and children inherit (the C runtime's copy
// would lose an empty value).
void set_env(const std::string& name, const char* value) {
    const std::wstring wide_name = platform::to_utf16(name);
    if (value) SetEnvironmentVariableW(wide_name.c_str(), platform::to_utf16(value).c_str());
    else SetEnvironmentVariableW(wide_name.c_str(), nullptr);
}

}  // namespace tolvan::test
