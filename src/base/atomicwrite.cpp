#include "atomicwrite.h"

#include "fsname.h"
#include "platform.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

namespace {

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

}  // namespace

Result<> writeFileAtomically(const QString& path, const QByteArray& data, mode_t permissions)
{
    const QByteArray target = encodeFsName(path);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash >= 0 ? target.left(slash + 1) : QByteArray("./");
    QByteArray temp = folder + ".tolvan-write-XXXXXX";

    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return failure(fileFailure(errno));

    int error = writeAll(fd, data.constData(), data.size());
    // umask does not apply to fchmod, so the mode is exactly the one asked for.
    if (error == 0 && ::fchmod(fd, permissions) != 0)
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
        return failure(fileFailure(error));
    }
    return {};
}

}  // namespace tolvan
