#include "trash.h"

#include "fileops.h"
#include "fsname.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The freedesktop.org Trash specification (1.0): files/ and info/ under $XDG_DATA_HOME/Trash.

namespace tolvan {

namespace {

QString trashFolder(const Paths& paths)
{
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // The variable counts only when it is an absolute path, as the base directory rules say.
    if (dataHome.startsWith('/'))
        return decodeFsName(dataHome) + QStringLiteral("/Trash");
    return paths.home + QStringLiteral("/.local/share/Trash");
}

int makeFolder(const QByteArray& path)
{
    if (::mkdir(path.constData(), 0700) == 0 || errno == EEXIST) {
        struct stat info {};
        if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            return 0;
        return ENOTDIR;
    }
    return errno;
}

}  // namespace

Result<> moveToTrash(const Paths& paths, const QString& path)
{
    const QByteArray item = encodeFsName(path);
    struct stat itemInfo {};
    if (::lstat(item.constData(), &itemInfo) != 0)
        return failure(fileFailure(errno));

    const QString trash = trashFolder(paths);
    if (const int made = makeDirectories(trash); made != 0)
        return failure(kindOfFileError(made), QStringLiteral("the trash folder could not be made: ") + describeFileError(made));
    const QByteArray trashBytes = encodeFsName(trash);
    for (const char* sub : {"/files", "/info"}) {
        if (const int made = makeFolder(trashBytes + sub); made != 0)
            return failure(kindOfFileError(made), QStringLiteral("the trash folder could not be made: ") + describeFileError(made));
    }
    struct stat trashInfo {};
    if (::stat((trashBytes + "/files").constData(), &trashInfo) != 0)
        return failure(fileFailure(errno));
    if (trashInfo.st_dev != itemInfo.st_dev)
        return failure(FailureKind::Refused, QStringLiteral("it is on another disk than the trash; delete it instead"));

    QByteArray base = item.mid(item.lastIndexOf('/') + 1);
    // Room for " 999" and ".trashinfo" inside a file name.
    if (base.size() > 230)
        base.truncate(230);
    // Paths reach here absolute; the .trashinfo must name the item by its absolute path.
    if (!item.startsWith('/'))
        return failure(FailureKind::Refused, QStringLiteral("its path is not absolute"));
    const QByteArray& absolute = item;
    const QByteArray text = "[Trash Info]\nPath=" + QByteArray(absolute).toPercentEncoding("/") + "\nDeletionDate="
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + "\n";

    // The .trashinfo is made first, exclusively: it reserves the name against another program
    // trashing an item of the same name at the same moment.
    for (int n = 1; n < 1000; ++n) {
        const QByteArray name = n == 1 ? base : base + ' ' + QByteArray::number(n);
        const QByteArray infoPath = trashBytes + "/info/" + name + ".trashinfo";
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return failure(kindOfFileError(errno), QStringLiteral("the trash could not be written: ") + describeFileError(errno));
        }
        const qsizetype written = ::write(fd, text.constData(), static_cast<size_t>(text.size()));
        const bool complete = written == text.size() && ::fsync(fd) == 0;
        ::close(fd);
        const QByteArray target = trashBytes + "/files/" + name;
        struct stat taken {};
        if (!complete || ::lstat(target.constData(), &taken) == 0) {
            ::unlink(infoPath.constData());
            if (!complete)
                return failure(FailureKind::Io, QStringLiteral("the trash could not be written"));
            continue;
        }
        if (::rename(item.constData(), target.constData()) != 0) {
            const int error = errno;
            ::unlink(infoPath.constData());
            return failure(fileFailure(error));
        }
        return {};
    }
    return failure(FailureKind::Io, QStringLiteral("the trash holds too many items of that name"));
}

}  // namespace tolvan
