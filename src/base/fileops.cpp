/*
 * Answers questions about paths, makes and removes folder trees, and reads files with a size
 * limit. Paths go through encodeFsName before they reach the system, so names that are not UTF-8
 * still work. Both readers end in readOpenFile, which checks the type and size on the open
 * descriptor, and turn a failed open into words through openFailure. The two removers differ in
 * what they report: one returns the first errno, the other drops its errors.
 */
#include "fileops.h"

#include "fsname.h"

#include <QStringList>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

namespace {

std::filesystem::path toFsPath(const QString& path)
{
    return std::filesystem::path(encodeFsName(path).toStdString());
}

} // namespace

bool pathExists(const QString& path)
{
    struct stat info { };
    return ::stat(encodeFsName(path).constData(), &info) == 0;
}

bool pathTaken(const QString& path)
{
    struct stat info { };
    return ::lstat(encodeFsName(path).constData(), &info) == 0;
}

int makeDirectories(const QString& path)
{
    std::error_code error;
    std::filesystem::create_directories(toFsPath(path), error);
    if (error)
        return error.value();
    // Looked at once more because success has to mean a folder is there. stat() follows links, so
    // a link to a folder counts.
    struct stat info { };
    if (::stat(encodeFsName(path).constData(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

namespace {

// Works depth first: the entries of a folder go before the folder itself. An error is remembered
// but does not end the walk, so the siblings of a stuck entry are still removed.
int removeMakingWritable(const QByteArray& path)
{
    struct stat info { };
    if (::lstat(path.constData(), &info) != 0)
        return errno == ENOENT ? 0 : errno;
    // ENOENT counts as success here, since an entry that vanished in the meantime is gone as
    // wanted.
    if (!S_ISDIR(info.st_mode))
        return ::unlink(path.constData()) == 0 || errno == ENOENT ? 0 : errno;
    // Has to come before the folder is opened and emptied: listing needs read permission, and
    // removing entries needs write and search. A folder with mode 0555 becomes 0755; the bits of
    // group and others stay as they were.
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(path.constData(), (info.st_mode & 07777) | S_IRWXU);
    int first = 0;
    if (DIR* dir = ::opendir(path.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArrayView name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const int error = removeMakingWritable(path + '/' + name.toByteArray());
            if (first == 0)
                first = error;
        }
        ::closedir(dir);
    } else {
        first = errno;
    }
    // An entry that could not be removed makes rmdir fail as well, so its errno is kept only when
    // nothing failed earlier; otherwise the real cause would be hidden.
    if (::rmdir(path.constData()) != 0 && errno != ENOENT && first == 0)
        first = errno;
    return first;
}

} // namespace

int removeTreeMakingWritable(const QString& path)
{
    return removeMakingWritable(encodeFsName(path));
}

void removeTree(const QString& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(toFsPath(path), ignored);
}

namespace {

// Picks the largest unit that divides the size evenly, so the text is exact: 1048576 gives "1
// MiB", 65536 gives "64 KiB", and 1536 stays "1536 bytes".
QString sizeText(qint64 bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MiB");
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QString::number(bytes / 1024) + QStringLiteral(" KiB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

// Reads the file open at fd (which this takes over and closes), when it is a regular file of at
// most limit bytes.
Result<QByteArray> readOpenFile(int fd, const QString& shownName, qint64 limit)
{
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    // Asked of the descriptor rather than the path, so the answer is about the very file that is
    // read below, even if the path is replaced meanwhile.
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return failure(fileFailure(shownName, errno));
    if (!S_ISREG(info.st_mode))
        return failure(FailureKind::Refused, shownName + QStringLiteral(" is not a regular file"));
    if (info.st_size > limit)
        return failure(FailureKind::Refused, shownName + QStringLiteral(" is larger than ") + sizeText(limit));
    QByteArray data;
    data.reserve(static_cast<qsizetype>(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failure(fileFailure(shownName, errno));
        }
        if (n == 0)
            break;
        // A file that grows while it is read is cut at the limit rather than read for ever.
        if (data.size() + n > limit)
            return failure(FailureKind::Refused, shownName + QStringLiteral(" is larger than ") + sizeText(limit));
        data.append(buffer, n);
    }
    return data;
}

Result<QByteArray> openFailure(int error, const QString& shownName)
{
    // With O_NOFOLLOW, open() reports a link at the end of the path as ELOOP.
    if (error == ELOOP)
        return failure(FailureKind::Refused, shownName + QStringLiteral(" is a symbolic link"));
    if (error == ENOENT)
        return failure(FailureKind::Missing, shownName + QStringLiteral(" is not there"));
    return failure(kindOfFileError(error),
        shownName + QStringLiteral(" cannot be read (") + describeFileError(error) + QLatin1Char(')'));
}

} // namespace

Result<QByteArray> readRegularFile(const QString& path, qint64 limit)
{
    // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a writer for ever.
    const int fd = ::open(encodeFsName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return openFailure(errno, path);
    return readOpenFile(fd, path, limit);
}

Result<QByteArray> readFileBelow(const QString& folder, const QString& relative, qint64 limit)
{
    const QString shownName = folder + QLatin1Char('/') + relative;
    const QStringList steps = relative.split(QLatin1Char('/'));
    // Checked before anything is opened. Splitting "a//b", "/a" or an empty text yields an empty
    // step, so those are refused along with "a/../b".
    for (const QString& step : steps) {
        if (step.isEmpty() || step == QLatin1String(".") || step == QLatin1String(".."))
            return failure(FailureKind::Refused, shownName + QStringLiteral(" leaves its folder"));
    }
    // The folder itself may be reached through a link; O_NOFOLLOW applies to the steps below it.
    int at = ::open(encodeFsName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0)
        return openFailure(errno, folder);
    // Opens one folder at a time, relative to the one before, and stops short of the last name.
    // For "a/b/c" the loop opens a and b, and c is opened after it.
    for (qsizetype i = 0; i + 1 < steps.size(); ++i) {
        const int next
            = ::openat(at, encodeFsName(steps.at(i)).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved first, because close() may change errno.
        const int error = errno;
        ::close(at);
        if (next < 0)
            return openFailure(error, shownName);
        at = next;
    }
    const int fd = ::openat(
        at, encodeFsName(steps.constLast()).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    const int error = errno;
    ::close(at);
    if (fd < 0)
        return openFailure(error, shownName);
    return readOpenFile(fd, shownName, limit);
}

} // namespace tolvan
