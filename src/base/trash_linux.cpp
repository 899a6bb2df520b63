#include "trash.h"

#include "fileops.h"
#include "fsname.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The freedesktop.org trash layout (version 1.0): files/ and info/ under $XDG_DATA_HOME/Trash.

namespace tolvan {

namespace {

QString homeTrashFolder(const Paths& paths)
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
        struct stat info { };
        if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            return 0;
        return ENOTDIR;
    }
    return errno;
}

// The device of path, or of its nearest existing parent: where path would be made.
bool deviceOf(QByteArray path, dev_t& device)
{
    for (;;) {
        struct stat info { };
        if (::stat(path.constData(), &info) == 0) {
            device = info.st_dev;
            return true;
        }
        if (path == "/")
            return false;
        const qsizetype slash = path.lastIndexOf('/');
        path = slash <= 0 ? QByteArray("/") : path.left(slash);
    }
}

// The top folder of the file system that holds item: the highest parent of it on its device.
QByteArray topFolderOf(const QByteArray& item, dev_t device)
{
    QByteArray top = item.left(item.lastIndexOf('/'));
    if (top.isEmpty())
        return "/";
    for (;;) {
        const qsizetype slash = top.lastIndexOf('/');
        const QByteArray parent = slash <= 0 ? QByteArray("/") : top.left(slash);
        struct stat info { };
        if (::stat(parent.constData(), &info) != 0 || info.st_dev != device)
            return top;
        if (parent == "/")
            return parent;
        top = parent;
    }
}

struct TrashPlace {
    QByteArray folder; // holds files/ and info/
    QByteArray topFolder; // empty for the home trash; else what Path= is relative to
};

// A trash on the item's own file system, as desktops keep it there: $topdir/.Trash/$uid when an
// administrator made $topdir/.Trash (a real folder with the sticky bit, which is what makes it
// safe to share), else $topdir/.Trash-$uid, made when missing. Empty when neither can be had.
Result<TrashPlace> topTrash(const QByteArray& item, dev_t device)
{
    const QByteArray top = topFolderOf(item, device);
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray uid = QByteArray::number(static_cast<qulonglong>(::getuid()));
    struct stat shared { };
    if (::lstat((base + "/.Trash").constData(), &shared) == 0 && S_ISDIR(shared.st_mode)
        && (shared.st_mode & S_ISVTX)) {
        const QByteArray mine = base + "/.Trash/" + uid;
        struct stat info { };
        if (makeFolder(mine) == 0 && ::lstat(mine.constData(), &info) == 0 && info.st_uid == ::getuid())
            return TrashPlace { mine, top };
    }
    const QByteArray mine = base + "/.Trash-" + uid;
    if (const int made = makeFolder(mine); made != 0)
        return failure(kindOfFileError(made),
            QStringLiteral("it is on another disk than the trash, and that disk's trash "
                           "folder could not be made: ")
                + describeFileError(made));
    struct stat info { };
    if (::lstat(mine.constData(), &info) != 0 || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return failure(FailureKind::Refused,
            QStringLiteral("it is on another disk than the trash, and that disk's trash "
                           "folder ")
                + decodeFsName(mine) + QStringLiteral(" is not yours alone"));
    return TrashPlace { mine, top };
}

} // namespace

namespace {

// The trash an item on device goes to: the home trash when the item is on the home's disk, else
// that disk's own. Decided before anything is made: a home trash made on the way to finding
// that the item is on another disk would be left behind empty. Its files and info folders are
// made, and must be on the item's disk.
Result<TrashPlace> trashFor(const Paths& paths, const QByteArray& item, dev_t device)
{
    TrashPlace place;
    const QString homeTrash = homeTrashFolder(paths);
    dev_t homeDevice = 0;
    if (deviceOf(encodeFsName(homeTrash), homeDevice) && homeDevice == device) {
        if (const int made = makeDirectories(homeTrash); made != 0)
            return failure(kindOfFileError(made),
                QStringLiteral("the trash folder could not be made: ") + describeFileError(made));
        place.folder = encodeFsName(homeTrash);
    } else {
        Result<TrashPlace> other = topTrash(item, device);
        if (!other)
            return failure(other.error());
        place = *other;
    }
    for (const char* sub : { "/files", "/info" }) {
        if (const int made = makeFolder(place.folder + sub); made != 0)
            return failure(kindOfFileError(made),
                QStringLiteral("the trash folder could not be made: ") + describeFileError(made));
    }
    struct stat trashInfo { };
    if (::stat((place.folder + "/files").constData(), &trashInfo) != 0)
        return failure(fileFailure(errno));
    if (trashInfo.st_dev != device)
        return failure(FailureKind::Refused, QStringLiteral("it is on another disk than the trash; delete it instead"));
    return place;
}

// The .trashinfo text of item going to place. A trash on the item's own disk names it relative
// to that disk's top folder, so that it can be put back wherever the disk is mounted next time.
QByteArray trashInfoText(const TrashPlace& place, const QByteArray& item)
{
    QByteArray original = item;
    if (!place.topFolder.isEmpty())
        original = place.topFolder == "/" ? item.mid(1) : item.mid(place.topFolder.size() + 1);
    return "[Trash Info]\nPath=" + original.toPercentEncoding("/") + "\nDeletionDate="
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + "\n";
}

} // namespace

Result<> moveToTrash(const Paths& paths, const QString& path)
{
    const QByteArray item = encodeFsName(path);
    // Paths reach here absolute; the .trashinfo must name the item by its absolute path.
    if (!item.startsWith('/'))
        return failure(FailureKind::Refused, QStringLiteral("its path is not absolute"));
    struct stat itemInfo { };
    if (::lstat(item.constData(), &itemInfo) != 0)
        return failure(fileFailure(path, errno));
    const Result<TrashPlace> place = trashFor(paths, item, itemInfo.st_dev);
    if (!place)
        return failure(place.error());
    const QByteArray& trashBytes = place->folder;

    QByteArray base = item.mid(item.lastIndexOf('/') + 1);
    // Room for " 999" and ".trashinfo" inside a file name.
    if (base.size() > 230)
        base.truncate(230);
    const QByteArray text = trashInfoText(*place, item);

    // The .trashinfo is made first, exclusively: it reserves the name against another program
    // trashing an item of the same name at the same moment.
    for (int n = 1; n < 1000; ++n) {
        const QByteArray name = n == 1 ? base : base + ' ' + QByteArray::number(n);
        const QByteArray infoPath = trashBytes + "/info/" + name + ".trashinfo";
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return failure(
                kindOfFileError(errno), QStringLiteral("the trash could not be written: ") + describeFileError(errno));
        }
        const qsizetype written = ::write(fd, text.constData(), static_cast<size_t>(text.size()));
        const bool complete = written == text.size() && ::fsync(fd) == 0;
        ::close(fd);
        const QByteArray target = trashBytes + "/files/" + name;
        struct stat taken { };
        if (!complete || ::lstat(target.constData(), &taken) == 0) {
            ::unlink(infoPath.constData());
            if (!complete)
                return failure(FailureKind::Io, QStringLiteral("the trash could not be written"));
            continue;
        }
        if (::rename(item.constData(), target.constData()) != 0) {
            const int error = errno;
            ::unlink(infoPath.constData());
            return failure(fileFailure(path, error));
        }
        return {};
    }
    return failure(FailureKind::Io, QStringLiteral("the trash holds too many items of that name"));
}

} // namespace tolvan
