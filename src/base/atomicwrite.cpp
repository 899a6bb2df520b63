#include "atomicwrite.h"

#include "filelock.h"
#include "fsname.h"
#include "platform.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

namespace {

constexpr char kTempPrefix[] = ".tolvan-write-";

int writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= n;
    }
    return 0;
}

} // namespace

Result<> writeFileAtomically(const QString& path, const QByteArray& data, mode_t permissions)
{
    const QByteArray target = encodeFsName(path);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash >= 0 ? target.left(slash + 1) : QByteArray("./");
    QByteArray temp;
    int fd = -1;
    // Locked so that a sweep can tell a file being written from one whose writer was killed.
    // A sweep may take a new file before its writer locks it and remove it: the writer then
    // finds it gone (or locked) and makes another.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = folder + kTempPrefix + "XXXXXX";
        fd = ::mkstemp(temp.data());
        if (fd < 0)
            return failure(fileFailure(path, errno));
        struct stat info { };
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &info) != 0 || info.st_nlink == 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return failure(FailureKind::Io, QStringLiteral("no temporary file could be made beside ") + path);

    int error = writeAll(fd, data.constData(), data.size());
    // fchmod does not apply the umask by itself; the file gets what a new file of that mode would.
    if (error == 0 && ::fchmod(fd, permissions & ~platform::processUmask()) != 0)
        error = errno;
    // On the disk before the rename makes it the file: after a power cut a reader finds the old
    // file or the whole new one, never an empty one.
    if (error == 0)
        error = platform::flushToDisk(fd);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.constData(), target.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.constData());
        return failure(fileFailure(path, error));
    }
    return {};
}

int sweepAbandonedWrites(const QString& folder)
{
    const QByteArray path = encodeFsName(folder);
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return 0;
    QByteArrayList candidates;
    const qsizetype prefix = qsizetype(sizeof kTempPrefix) - 1;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        if (name.size() == prefix + 6 && name.startsWith(kTempPrefix))
            candidates.append(path + '/' + name.toByteArray());
    }
    ::closedir(dir);
    int swept = 0;
    for (const QByteArray& candidate : candidates) {
        struct stat info { };
        if (::lstat(candidate.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const FileLock writer = FileLock::tryTake(decodeFsName(candidate));
        if (writer.isHeld() && ::unlink(candidate.constData()) == 0)
            ++swept;
    }
    return swept;
}

} // namespace tolvan
