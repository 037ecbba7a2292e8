#pragma once
// An advisory lock that other processes of this user honour: held on a lock file for the life of
// the object, and let go by the system when the process ends, however it ends.

#include <filesystem>

namespace tolvan::platform {

class FileLock {
public:
    // Waits until the lock is free. The file is made when missing; when it can't be opened the
    // object holds nothing and `held` is false.
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;  // a C runtime descriptor where the system's own handle is not an int
};

}  // namespace tolvan::platform
