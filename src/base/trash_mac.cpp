// macOS: the Finder's trash. QFile::moveToTrash (Qt documentation: "QFile::moveToTrash ... On
// macOS, the file is moved to the trash using the Finder's trashing facility") asks
// NSFileManager trashItemAtURL:resultingItemURL:error:, which picks the trash of the item's
// volume and remembers where the item came from, so Put Back works.
//
// A home that is not the user's own (a test's temporary home) gets no say from NSFileManager,
// which always uses the real user's trash; there the item is renamed into <home>/.Trash, the
// home's trash folder as the Finder lays it out, so that a test never fills the user's trash.

#include "trash.h"

#include "fsname.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <stdio.h>
#include <sys/stat.h>

namespace tolvan {

namespace {

bool isTheUsersHome(const QString& home)
{
    return QFileInfo(home).canonicalFilePath() == QFileInfo(QDir::homePath()).canonicalFilePath();
}

Result<> moveIntoTrashFolder(const QString& trash, const QString& path)
{
    QDir().mkpath(trash);
    const QByteArray item = encodeFsName(path);
    const QByteArray base = item.mid(item.lastIndexOf('/') + 1);
    for (int n = 1; n < 1000; ++n) {
        const QByteArray target = encodeFsName(trash) + '/' + (n == 1 ? base : base + ' ' + QByteArray::number(n));
        struct stat taken { };
        if (::lstat(target.constData(), &taken) == 0)
            continue;
        if (::rename(item.constData(), target.constData()) != 0) {
            if (errno == EXDEV)
                return failure(
                    FailureKind::Refused, QStringLiteral("it is on another disk than the trash; delete it instead"));
            return failure(fileFailure(errno));
        }
        return {};
    }
    return failure(FailureKind::Io, QStringLiteral("the trash holds too many items of that name"));
}

} // namespace

Result<> moveToTrash(const Paths& paths, const QString& path)
{
    struct stat info { };
    if (::lstat(encodeFsName(path).constData(), &info) != 0)
        return failure(fileFailure(errno));
    if (!isTheUsersHome(paths.home))
        return moveIntoTrashFolder(paths.home + QStringLiteral("/.Trash"), path);
    if (!QFile::moveToTrash(path))
        return failure(FailureKind::Io, QStringLiteral("it could not be moved to the trash"));
    return {};
}

} // namespace tolvan
