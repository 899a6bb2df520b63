// Linux side of platform.h. Kernel interfaces as documented in the man-pages project:
// ioctl_ficlone(2), copy_file_range(2), fsync(2), rename(2) (renameat2 and
// RENAME_EXCHANGE).

#include "platform.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tolvan::platform {

namespace {

// Large enough that the kernel copies at full speed, small enough that progress moves and a
// cancel is noticed within a few milliseconds.
constexpr off_t kChunk = off_t { 16 } << 20;

} // namespace

bool canFlushFileSystem()
{
    return true;
}

int flushFileSystem(const QByteArray& folder)
{
    // syncfs(2): writes out and waits for everything of the file system that fd is on.
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int cloneNewFile(int, const QByteArray&)
{
    // FICLONE works on an open destination: copyOpenFile does it.
    return ENOTSUP;
}

int copyOpenFile(int in, int out, off_t size, const CopyHooks& hooks, bool& finished)
{
    finished = false;
    const auto tell = [&](qint64 bytes) {
        if (hooks.copied && bytes > 0)
            hooks.copied(bytes);
    };
    // A reflink (Btrfs, XFS): the blocks are shared, nothing is copied.
    if (::ioctl(out, FICLONE, in) == 0) {
        tell(size);
        finished = true;
        return 0;
    }

    off_t copied = 0;
    while (copied < size) {
        if (hooks.cancelled && hooks.cancelled())
            return ECANCELED;
        const ssize_t n = ::copy_file_range(
            in, nullptr, out, nullptr, static_cast<size_t>(std::min<off_t>(size - copied, kChunk)), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Not offered between these two files: the caller copies plainly from where we are.
            if ((errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) && copied == 0)
                return 0;
            return errno;
        }
        if (n == 0)
            break; // the file shrank while we copied; keep what there is
        copied += n;
        tell(n);
    }
    // The file may have grown after fstat; the caller takes the rest the ordinary way.
    return 0;
}

int flushToDisk(int fd)
{
    // On Linux fsync also flushes the drive's own write cache.
    return ::fsync(fd) == 0 ? 0 : errno;
}

int exchangePaths(const QByteArray& a, const QByteArray& b)
{
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0)
        return 0;
    // Older kernels and some file systems (NFS, FUSE) do not offer it.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
        return ENOTSUP;
    return errno;
}

bool isCaseSensitive(const QString&)
{
    // The file systems a Linux Desktop lives on tell case apart (ext4's per-folder casefold is
    // opt-in and rare); names are compared as they are.
    return true;
}

} // namespace tolvan::platform
