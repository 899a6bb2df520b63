#pragma once

#include "result.h"

#include <QString>

#include <atomic>

namespace tolvan {

// An exclusive flock() held for the object's life on an open file or folder. The kernel drops
// it when the process ends in any way (exit, crash, kill -9), so a lock that can be taken means
// its last owner is gone.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock on the file at path, creating an empty file when there is none. Waits while
    // another process holds it, until cancelled (if given) holds true: then fails with
    // FailureKind::Interrupted.
    static Result<FileLock> waitFor(const QString& path, const std::atomic<bool>* cancelled = nullptr);

    // Takes the lock on the file or folder at path (a link is not followed) only if nobody holds
    // it; otherwise, or when nothing is there, returns a lock that is not held.
    static FileLock tryTake(const QString& path);

    bool isHeld() const { return m_fd >= 0; }
    // The open file or folder the lock is held on; -1 when not held.
    int fd() const { return m_fd; }

    // Gives the lock up now.
    void release();

private:
    explicit FileLock(int fd)
        : m_fd(fd)
    {
    }
    int m_fd = -1;
};

} // namespace tolvan
