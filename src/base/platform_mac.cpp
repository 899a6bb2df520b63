// macOS side of platform.h, read against Apple's documentation (none of it is built on Linux):
//   clonefile(2) (fclonefileat)        APFS clones: what NSFileManager's copy does for free
//   fcntl(2) F_FULLFSYNC, fsync(2)     fsync only reaches the drive; F_FULLFSYNC asks the drive
//                                      to write its own cache out too
//   rename(2) (renamex_np, RENAME_SWAP) the atomic swap of two names, APFS and HFS+
//   pathconf(2) _PC_CASE_SENSITIVE     APFS and HFS+ volumes are case-insensitive by default
//   umask(2)                           the mask can only be read by setting it

#include "platform.h"

#include "fsname.h"

#include <QFile>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <stdio.h>
#include <sys/attr.h>
#include <sys/clonefile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan::platform {

bool canFlushFileSystem()
{
    // Darwin has no syncfs; sync(2) only schedules the writes. Files are flushed one by one
    // (F_FULLFSYNC) instead.
    return false;
}

int flushFileSystem(const QByteArray&)
{
    return ENOTSUP;
}

int cloneNewFile(int sourceFd, const QByteArray& destination)
{
    // fclonefileat creates destination itself (it must not exist) with the source's mode, minus
    // setuid and setgid. ENOTSUP on file systems without clones (HFS+, FAT, SMB), EXDEV across
    // volumes: the caller copies then. The source is an open descriptor rather than a path, so
    // what is cloned is the file that was checked, not whatever a path names a moment later.
    if (::fclonefileat(sourceFd, AT_FDCWD, destination.constData(), 0) == 0)
        return 0;
    const int error = errno;
    return error == 0 ? ENOTSUP : error;
}

int copyOpenFile(int, int, off_t, const CopyHooks&, bool& finished)
{
    // Darwin has no in-kernel copy between two open files that reports progress or can be
    // stopped part way (fcopyfile copies whole); a file that could not be cloned is read and
    // written by the caller.
    finished = false;
    return 0;
}

mode_t processUmask()
{
    // Read by setting, under a lock so that two readers never see each other's placeholder.
    static std::mutex lock;
    const std::lock_guard<std::mutex> held(lock);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

int flushToDisk(int fd)
{
    if (::fcntl(fd, F_FULLFSYNC) == 0)
        return 0;
    // Some file systems (SMB, FAT, external disks' drivers) do not implement F_FULLFSYNC: fsync is
    // the most they offer.
    return ::fsync(fd) == 0 ? 0 : errno;
}

int exchangePaths(const QByteArray& a, const QByteArray& b)
{
    if (::renamex_np(a.constData(), b.constData(), RENAME_SWAP) == 0)
        return 0;
    // ENOTSUP where the file system cannot swap; EINVAL from systems that do not know the flag.
    if (errno == ENOTSUP || errno == EINVAL)
        return ENOTSUP;
    return errno;
}

bool isCaseSensitive(const QString& path)
{
    // 1 case-sensitive, 0 not; a file system that cannot answer (-1) is taken to be sensitive,
    // which is the convention for the selector.
    const long answer = ::pathconf(encodeFsName(path).constData(), _PC_CASE_SENSITIVE);
    return answer != 0;
}

int openAnonymousFile(const QByteArray&)
{
    return -1;
}

int linkAnonymousFile(int, const QByteArray&)
{
    return ENOTSUP;
}

} // namespace tolvan::platform
