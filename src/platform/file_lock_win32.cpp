#include "platform/file_lock.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

namespace tolvan::platform {

FileLock::FileLock(const std::filesystem::path& path) {
    // Not inherited (no security attributes), so a child started while the lock is held can't
    // keep it held; the system lets go of the lock when the handle closes or the process ends.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at{};
    // The first byte stands for the whole file; LockFileEx waits until it is ours.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        CloseHandle(file);
        return;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return;
    }
    fd_ = fd;
}

FileLock::~FileLock() {
    if (fd_ >= 0) _close(fd_);  // closes the handle, which lets go of the lock
}

}  // namespace tolvan::platform
