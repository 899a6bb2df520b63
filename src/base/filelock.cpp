/*
 * Keeps a flock() alive through one owned descriptor. Both static functions open the path, try the
 * lock without blocking and hand back an object that closes the descriptor later. A move passes
 * the descriptor on and leaves -1 behind, so two objects never close the same one. The destructor,
 * move assignment and callers give the lock up through release(), which does nothing when no lock
 * is held.
 */
#include "filelock.h"

#include "base/fsname.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace tolvan {

FileLock::~FileLock()
{
    release();
}

FileLock::FileLock(FileLock&& other) noexcept
    : m_fd(other.m_fd)
{
    other.m_fd = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        // The old descriptor has to be closed before it is overwritten, or its lock would stay
        // held.
        release();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

void FileLock::release()
{
    if (m_fd >= 0) {
        // Closing the only descriptor of the open file drops the lock.
        ::close(m_fd);
        m_fd = -1;
    }
}

Result<FileLock> FileLock::waitFor(const QString& path, const std::atomic<bool>* cancelled)
{
    const int fd = ::open(encodeFsName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return failure(fileFailure(path, errno));
    // Owned from here on, so the failure returns below close the descriptor as well.
    FileLock lock(fd);
    // Polled rather than blocking, so a cancel is seen while another process holds the lock.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return failure(fileFailure(path, errno));
        if (cancelled && cancelled->load())
            return failure(FailureKind::Interrupted, QStringLiteral("the pack was stopped"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lock;
}

FileLock FileLock::tryTake(const QString& path)
{
    // Read-only access lets a folder be opened too, and without O_CREAT a missing path stays
    // missing.
    const int fd = ::open(encodeFsName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return FileLock();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return FileLock();
    }
    return FileLock(fd);
}

} // namespace tolvan
