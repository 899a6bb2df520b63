// Linux side of platform.h. Kernel interfaces as documented in the man-pages project:
// ioctl_ficlone(2), copy_file_range(2), lseek(2) (SEEK_DATA, SEEK_HOLE), fsync(2), rename(2)
// (renameat2 and RENAME_EXCHANGE), proc(5) (the Umask field of /proc/self/status).

#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan::platform {

namespace {

// Large enough that the kernel copies at full speed, small enough that progress moves and a
// cancel is noticed within a few milliseconds.
constexpr off_t kChunk = off_t { 16 } << 20;

bool isUnsupportedCopy(int error)
{
    return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP;
}

// Writes the bytes of in from offset from to to, at the same offsets of out, by reading and
// writing: for when the kernel will not copy between these two files.
int copyStretchPlainly(int in, int out, off_t from, off_t to, const CopyHooks& hooks, bool& shrank)
{
    std::vector<char> buffer(static_cast<size_t>(std::min<off_t>(to - from, off_t { 1 } << 20)));
    while (from < to) {
        if (hooks.cancelled && hooks.cancelled())
            return ECANCELED;
        const ssize_t n
            = ::pread(in, buffer.data(), static_cast<size_t>(std::min<off_t>(to - from, off_t(buffer.size()))), from);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0) {
            shrank = true;
            return 0;
        }
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::pwrite(out, buffer.data() + written, static_cast<size_t>(n - written), from + written);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            written += w;
        }
        from += n;
        if (hooks.copied)
            hooks.copied(n);
    }
    return 0;
}

// A file with holes: only its stretches of data are copied, each to its own offset, and out is
// given the source's length at the end, so the holes stay holes and a 2 GiB file that holds
// little takes little. Returns 0 with finished false, having done nothing, where the file system
// cannot say where the data lies.
int copySparse(int in, int out, off_t size, const CopyHooks& hooks, bool& finished)
{
    const auto tell = [&](off_t bytes) {
        if (hooks.copied && bytes > 0)
            hooks.copied(bytes);
    };
    bool plainly = false;
    off_t at = 0;
    while (at < size) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                break; // nothing but a hole is left
            if (at == 0 && (errno == EINVAL || errno == EOPNOTSUPP))
                return 0;
            return errno;
        }
        if (data >= size)
            break;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            return errno;
        hole = std::min(hole, size);
        tell(data - at); // the hole before counts as copied
        bool shrank = false;
        loff_t from = data;
        loff_t to = data;
        while (from < hole && !plainly) {
            if (hooks.cancelled && hooks.cancelled())
                return ECANCELED;
            const ssize_t n
                = ::copy_file_range(in, &from, out, &to, static_cast<size_t>(std::min<off_t>(hole - from, kChunk)), 0);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (!isUnsupportedCopy(errno))
                    return errno;
                plainly = true;
                break;
            }
            if (n == 0) {
                shrank = true;
                break;
            }
            tell(n);
        }
        if (plainly && from < hole) {
            if (const int error = copyStretchPlainly(in, out, from, hole, hooks, shrank); error != 0)
                return error;
        }
        if (shrank)
            break; // the file shrank while we copied; keep what there is
        at = hole;
    }
    tell(size - at);
    if (::ftruncate(out, size) != 0)
        return errno;
    finished = true;
    return 0;
}

} // namespace

mode_t processUmask()
{
    // Linux 4.7 and later say it in /proc/self/status; there it is read without being touched.
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[4096];
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n > 0) {
            text[n] = '\0';
            if (const char* field = std::strstr(text, "\nUmask:"))
                return static_cast<mode_t>(std::strtoul(field + 7, nullptr, 8)) & 0777;
        }
    }
    // Older kernels: read by setting, under a lock so that two readers never see each other's
    // placeholder.
    static std::mutex lock;
    const std::lock_guard<std::mutex> held(lock);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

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

    // Holes: a file takes fewer blocks than its length. Small files are not worth asking about.
    struct stat info { };
    if (size >= (off_t { 1 } << 20) && ::fstat(in, &info) == 0 && info.st_blocks * 512 < info.st_size) {
        if (const int error = copySparse(in, out, size, hooks, finished); error != 0 || finished)
            return error;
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
            if (isUnsupportedCopy(errno) && copied == 0)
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

int openAnonymousFile(const QByteArray& folder)
{
    return ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

int linkAnonymousFile(int fd, const QByteArray& path)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

} // namespace tolvan::platform
