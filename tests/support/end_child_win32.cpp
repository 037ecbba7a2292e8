#include <windows.h>

#include "support/end_child.hpp"

namespace tolvan::test {

int end_abruptly(platform::Child& child) {
    constexpr UINT code = 0xDEAD;
    if (const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(child.pid()))) {
        TerminateProcess(process, code);
        CloseHandle(process);
    }
    return code;
}

}  // namespace tolvan::test
