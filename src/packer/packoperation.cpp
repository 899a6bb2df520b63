#include "packoperation.h"

#include "bundle.h"
#include "bundleformat.h"
#include "programfolder.h"

#include "base/applock.h"
#include "base/atomicwrite.h"
#include "base/filecopy.h"
#include "base/fileops.h"
#include "base/fsname.h"
#include "base/paths.h"
#include "base/platform.h"

#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tolvan {

namespace {

Failure desktopProblem(int error)
{
    switch (kindOfFileError(error)) {
    case FailureKind::NotWritable:
        return Failure { FailureKind::NotWritable, QStringLiteral("the Desktop is not writable") };
    case FailureKind::DiskFull:
        return fileFailure(error);
    default:
        return Failure { kindOfFileError(error),
            QStringLiteral("the Desktop could not be written to (") + describeFileError(error) + QLatin1Char(')') };
    }
}

// The same failure, its reason put in context ("the launcher could not be written (...)"), except
// for a full disk, which says all there is to say.
Failure within(const QString& what, const Failure& failed)
{
    // A full disk is the disk's, whichever file of the staging folder met it.
    if (failed.kind == FailureKind::DiskFull)
        return Failure { failed.kind, describeFileError(ENOSPC) };
    return Failure { failed.kind, what + QStringLiteral(" (") + failed.reason + QLatin1Char(')') };
}

// The last name of path. Not QFileInfo, which would recode a name that is not UTF-8.
QString lastName(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A copy of this name would be where the marker is written.
bool collidesWithMarker(const QString& name)
{
    return sameNameKey(name, false) == sameNameKey(QLatin1String(Bundle::kMarkerName), false);
}

// Where such a copy goes instead, inside Contents/Resources.
constexpr char kCollidingCopyFolder[] = "Program";

Failure stopped()
{
    return Failure { FailureKind::Interrupted, QStringLiteral("the pack was stopped") };
}

QByteArray encoded(const QString& path)
{
    return encodeFsName(path);
}

// The longest file name the file system at path allows. path need not exist yet: its nearest
// existing parent folder answers.
long nameMaxAt(QString path)
{
    for (;;) {
        errno = 0;
        const long max = ::pathconf(encoded(path).constData(), _PC_NAME_MAX);
        if (max > 0)
            return max;
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0 || errno == 0)
            return NAME_MAX;
        path.truncate(slash);
    }
}

// Whether the file system can hold the bundle and the prefix of this name, asked before
// anything is made: otherwise the failure would come half-way, after folders were created.
Result<> checkNameFits(const Paths& paths, const QString& bundleName, const QString& executableName)
{
    const Failure tooLong { FailureKind::NameTooLong, QStringLiteral("the name is too long") };
    if (encoded(bundleName + QStringLiteral(".app")).size() > nameMaxAt(paths.desktop())
        || encoded(bundleName).size() > nameMaxAt(paths.prefixesDir()))
        return failure(tooLong);
    const QString longestPath = paths.desktop() + QLatin1Char('/') + bundleName + QStringLiteral(".app/")
        + QLatin1String(Bundle::kResourcesPath) + QLatin1Char('/') + executableName;
    if (encoded(longestPath).size() >= PATH_MAX
        || encoded(paths.prefixesDir() + QLatin1Char('/') + bundleName).size() >= PATH_MAX)
        return failure(tooLong);
    return {};
}

QString kindOfEntry(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("something special");
}

// The largest file a link out of a packed folder may bring in: a link to a disk image or a
// growing log must not fill the Desktop.
constexpr qint64 kLinkedFileLimit = qint64 { 4 } << 30;

using FolderSurvey = PackOperation::FolderSurvey;

// The path from the folder from (resolved, absolute) to to (the same), as a relative link would
// say it.
QByteArray relativeLink(const QByteArray& from, const QByteArray& to)
{
    const QByteArrayList a = from.split('/');
    const QByteArrayList b = to.split('/');
    qsizetype common = 0;
    while (common < a.size() && common < b.size() && a.at(common) == b.at(common))
        ++common;
    QByteArrayList steps;
    for (qsizetype i = common; i < a.size(); ++i) {
        if (!a.at(i).isEmpty())
            steps << "..";
    }
    for (qsizetype i = common; i < b.size(); ++i)
        steps << b.at(i);
    return steps.isEmpty() ? QByteArray(".") : steps.join('/');
}

// Whether the relative link text, read from the folder at depth below the top, climbs above the
// top on its way: such a link resolves differently once the folder lies somewhere else.
bool climbsOut(const QByteArray& text, int depth)
{
    if (text.startsWith('/'))
        return true;
    int level = depth;
    for (const QByteArray& step : text.split('/')) {
        if (step == "..") {
            if (--level < 0)
                return true;
        } else if (!step.isEmpty() && step != ".") {
            ++level;
        }
    }
    return false;
}

class FolderSurveyor {
public:
    FolderSurveyor(const Paths& paths, const QString& folder)
        : m_top(encoded(resolvedPath(folder)))
        , m_shownTop(lastName(folder))
        , m_desktop(resolvedPath(paths.desktop()))
        , m_support(resolvedPath(paths.supportDir()))
    {
    }

    // Adds up the folder at relative (empty for the top), refusing at the first entry that
    // cannot be packed. Links are judged by where they lead: see PackOperation::place().
    Result<> survey(const QByteArray& relative, int depth)
    {
        const QByteArray folder = relative.isEmpty() ? m_top : m_top + '/' + relative;
        DIR* dir = ::opendir(folder.constData());
        if (!dir)
            return unreadable(relative, errno);
        Result<> outcome;
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray inside = relative.isEmpty() ? name : relative + '/' + name;
            struct stat info { };
            if (::fstatat(::dirfd(dir), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                outcome = unreadable(inside, errno);
                break;
            }
            if (S_ISREG(info.st_mode)) {
                m_found.bytes += info.st_size;
            } else if (S_ISDIR(info.st_mode)) {
                outcome = survey(inside, depth + 1);
            } else if (S_ISLNK(info.st_mode)) {
                outcome = judgeLink(inside, depth);
            } else {
                outcome = failure(FailureKind::Refused,
                    QStringLiteral("the chosen folder holds ") + decodeFsName(inside) + QStringLiteral(", which is ")
                        + kindOfEntry(info.st_mode) + QStringLiteral(", not a file or a folder"));
            }
            if (!outcome)
                break;
        }
        ::closedir(dir);
        return outcome;
    }

    FolderSurvey& found() { return m_found; }

private:
    Result<> unreadable(const QByteArray& relative, int error) const
    {
        const QString shown = relative.isEmpty() ? m_shownTop : m_shownTop + QLatin1Char('/') + decodeFsName(relative);
        const Failure why = fileFailure(error);
        return failure(within(QStringLiteral("the chosen folder could not be read"),
            Failure { why.kind, shown + QStringLiteral(": ") + why.reason }));
    }

    // A link inside stays a link, made relative where it would otherwise lead back to the
    // original folder (an absolute one) or through places outside it. A link out brings in the
    // file it leads to (a folder out stays a link to where it lies), and never anything of the
    // Desktop or the support folder, a device or a pipe. A link that leads nowhere is copied as
    // it is, as cp copies it.
    Result<> judgeLink(const QByteArray& inside, int depth)
    {
        const QByteArray path = m_top + '/' + inside;
        char buffer[PATH_MAX];
        if (!::realpath(path.constData(), buffer))
            return {};
        const QByteArray target(buffer);
        const QString shown = decodeFsName(inside);
        const qsizetype slash = inside.lastIndexOf('/');
        const QByteArray parent = slash < 0 ? m_top : m_top + '/' + inside.left(slash);
        if (target == m_top || target.startsWith(m_top + '/')) {
            std::vector<char> text(PATH_MAX + 1);
            const ssize_t n = ::readlink(path.constData(), text.data(), PATH_MAX);
            if (n >= 0 && climbsOut(QByteArray(text.data(), n), depth))
                m_found.links.insert(inside, relativeLink(parent, target));
            return {};
        }
        const QString leadsTo = decodeFsName(target);
        const struct {
            QString path;
            QString name;
        } places[] = { { m_desktop, QStringLiteral("the Desktop") },
            { m_support, QStringLiteral("the TolvanPacker support folder") } };
        for (const auto& place : places) {
            const bool in = isSameOrInside(leadsTo, place.path);
            if (in || isSameOrInside(place.path, leadsTo))
                return failure(FailureKind::Refused,
                    QStringLiteral("the chosen folder holds ") + shown + QStringLiteral(", a link to ") + leadsTo
                        + (in ? (place.path == m_desktop ? QStringLiteral(", on ") : QStringLiteral(", in "))
                              : QStringLiteral(", which holds "))
                        + place.name);
        }
        struct stat info { };
        if (::stat(target.constData(), &info) != 0)
            return {};
        if (S_ISDIR(info.st_mode)) {
            m_found.links.insert(inside, target);
            m_found.linksOut.append(PackOperation::LinkOut { m_shownTop + QLatin1Char('/') + shown, leadsTo, false });
            return {};
        }
        if (!S_ISREG(info.st_mode))
            return failure(FailureKind::Refused,
                QStringLiteral("the chosen folder holds ") + shown + QStringLiteral(", a link to ") + leadsTo
                    + QStringLiteral(", which is ") + kindOfEntry(info.st_mode)
                    + QStringLiteral(", not a file or a folder"));
        if (info.st_size > kLinkedFileLimit)
            return failure(FailureKind::Refused,
                QStringLiteral("the chosen folder holds ") + shown + QStringLiteral(", a link to ") + leadsTo
                    + QStringLiteral(", which is larger than 4 GiB: copy it into the folder if the program needs it"));
        m_found.bytes += info.st_size;
        m_found.links.insert(inside, QByteArray());
        m_found.linksOut.append(PackOperation::LinkOut { m_shownTop + QLatin1Char('/') + shown, leadsTo, true });
        return {};
    }

    const QByteArray m_top;
    const QString m_shownTop;
    const QString m_desktop;
    const QString m_support;
    FolderSurvey m_found;
};

// What is to be copied, checked before anything is made: its size in bytes (and, for a folder,
// what becomes of its links), or why it cannot be packed.
Result<FolderSurvey> checkExecutable(const Paths& paths, const QString& executablePath)
{
    struct stat info { };
    if (::stat(encoded(executablePath).constData(), &info) != 0) {
        if (errno == ENOENT)
            return failure(FailureKind::Missing, QStringLiteral("the executable is gone"));
        return failure(fileFailure(errno));
    }
    if (S_ISREG(info.st_mode))
        return FolderSurvey { static_cast<qint64>(info.st_size), {}, {} };
    if (!S_ISDIR(info.st_mode))
        return failure(FailureKind::Refused,
            QStringLiteral("the chosen item is ") + kindOfEntry(info.st_mode)
                + QStringLiteral(", not a file or a folder"));
    // Where it lies is asked first: refusing "/" takes no walk.
    if (const std::optional<Failure> refused = folderPlaceRefusal(paths, executablePath))
        return failure(*refused);
    FolderSurveyor surveyor(paths, executablePath);
    if (Result<> surveyed = surveyor.survey({}, 0); !surveyed)
        return failure(surveyed.error());
    return std::move(surveyor.found());
}

// A new staging folder on the Desktop, locked by this process. Its name starts with "." and does
// not end in ".app", so neither the Library nor a file manager with default settings shows it.
Result<QString> makeStagingFolder(const QString& desktop, FileLock& lock)
{
    // Another pack's sweep may take the lock of a folder made an instant ago, before its maker
    // locked it, and remove it; the maker then sees its folder gone and makes another.
    for (int attempt = 0; attempt < 16; ++attempt) {
        QByteArray pattern
            = encoded(desktop + QLatin1Char('/') + QLatin1String(kStagingPrefix) + QStringLiteral("XXXXXX"));
        if (!::mkdtemp(pattern.data()))
            return failure(desktopProblem(errno));
        const QString path = decodeFsName(pattern);
        lock = FileLock::tryTake(path);
        struct stat held { };
        struct stat named { };
        if (lock.isHeld() && ::fstat(lock.fd(), &held) == 0 && held.st_nlink > 0
            && ::lstat(pattern.constData(), &named) == 0 && named.st_ino == held.st_ino
            && named.st_dev == held.st_dev) {
            // The stamp is what makes the folder ours for a later sweep; a folder of that name
            // without it is someone else's, whatever its name says.
            const int stamp
                = ::openat(lock.fd(), kStagingStamp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (stamp >= 0) {
                ::close(stamp);
                return path;
            }
            const int error = errno;
            ::rmdir(pattern.constData());
            return failure(desktopProblem(error));
        }
        lock.release();
    }
    return failure(FailureKind::Io, QStringLiteral("no staging folder could be made on the Desktop"));
}

int swapInPlace(const QByteArray& from, const QByteArray& to, const QByteArray& asidePath);

// Puts staging where target is. A missing target is a plain rename; an existing one is swapped
// in one step where the system can (see exchangePaths), else moved aside to aside first
// and put back if the second rename fails. The older item ends up at staging or aside.
int putInPlace(const QString& staging, const QString& target, const QString& aside)
{
    const QByteArray from = encoded(staging);
    const QByteArray to = encoded(target);
    struct stat info { };
    if (::lstat(to.constData(), &info) != 0) {
        if (errno != ENOENT)
            return errno;
        return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    }
    // Moving a folder to another parent rewrites its ".." entry, which needs write permission on
    // the folder itself: an older bundle made read-only gets it back from its owner first, and
    // loses it again if the swap fails.
    const bool madeWritable = S_ISDIR(info.st_mode) && !(info.st_mode & S_IWUSR) && info.st_uid == ::geteuid()
        && ::chmod(to.constData(), (info.st_mode & 07777) | S_IWUSR) == 0;
    const int error = swapInPlace(from, to, encoded(aside));
    if (error != 0 && madeWritable)
        ::chmod(to.constData(), info.st_mode & 07777);
    return error;
}

int swapInPlace(const QByteArray& from, const QByteArray& to, const QByteArray& asidePath)
{
    if (const int swapped = platform::exchangePaths(from, to); swapped != ENOTSUP)
        return swapped;
    if (::rename(to.constData(), asidePath.constData()) != 0)
        return errno;
    if (::rename(from.constData(), to.constData()) != 0) {
        const int error = errno;
        ::rename(asidePath.constData(), to.constData());
        return error;
    }
    return 0;
}

// Whether target may be replaced: nothing is there, or a bundle of ours. Anything else at that
// path (a folder without our marker, a file, a link) is the user's and is never replaced.
Result<> checkTargetIsOurs(const QString& target)
{
    struct stat info { };
    if (::lstat(encoded(target).constData(), &info) != 0) {
        if (errno == ENOENT)
            return {};
        return failure(fileFailure(errno));
    }
    if (Bundle(target).isOurs())
        return {};
    const QString what = S_ISLNK(info.st_mode) ? QStringLiteral("a symbolic link")
        : S_ISDIR(info.st_mode)                ? QStringLiteral("a folder that TolvanPacker did not make")
                                               : QStringLiteral("a file that TolvanPacker did not make");
    return failure(FailureKind::Refused,
        target + QStringLiteral(" is ") + what
            + QStringLiteral(", so it was left as it is; choose another name, or move it away first"));
}

bool isCancelled(const PackControl& control)
{
    return control.cancelled && control.cancelled->load();
}

} // namespace

namespace {

// What mkdtemp makes of kStagingPrefix + "XXXXXX": six letters or digits, nothing more.
bool isStagingFolderName(QByteArrayView name)
{
    const qsizetype prefix = qsizetype(sizeof kStagingPrefix) - 1;
    if (name.size() != prefix + 6 || !name.startsWith(kStagingPrefix))
        return false;
    for (const char c : name.sliced(prefix)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Removes what a dead pack left in its staging folder: the bundle it was writing, the older
// bundle it swapped out, its stamp, then the folder, if nothing else is in it. Anything else in
// there was put by someone else and stays, and so does the folder then.
bool removeStagingFolder(const QString& path)
{
    for (const char* item : { "/bundle", "/older" })
        removeTreeMakingWritable(path + QLatin1String(item));
    const QByteArray bytes = encoded(path);
    ::unlink((bytes + '/' + kStagingStamp).constData());
    return ::rmdir(bytes.constData()) == 0;
}

} // namespace

QString nameLockPath(const Paths& paths, const QString& bundleName)
{
    return appLockPath(paths, bundleName);
}

int sweepStagingFolders(const QString& desktop)
{
    const QByteArray folder = encoded(desktop);
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return 0;
    QStringList candidates;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        if (isStagingFolderName(name))
            candidates << decodeFsName(folder + '/' + name.toByteArray());
    }
    ::closedir(dir);

    int swept = 0;
    for (const QString& path : candidates) {
        struct stat info { };
        // Only real folders of that name are ours; a link or a file is left alone.
        if (::lstat(encoded(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        FileLock owner = FileLock::tryTake(path);
        if (!owner.isHeld())
            continue; // a live pack is working in it
        // Ours only with the stamp a pack puts in first. An empty folder is what a pack killed
        // before it could stamp leaves, and removing an empty folder loses nothing.
        struct stat stamp { };
        const bool stamped
            = ::fstatat(owner.fd(), kStagingStamp, &stamp, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(stamp.st_mode);
        if (!stamped) {
            if (::rmdir(encoded(path).constData()) == 0)
                ++swept;
            continue;
        }
        if (removeStagingFolder(path))
            ++swept;
    }
    return swept;
}

PackOperation::PackOperation(PackRequest request)
    : m_request(std::move(request))
{
}

PackOperation::~PackOperation()
{
    if (!m_staging.isEmpty())
        removeTreeMakingWritable(m_staging);
}

Result<QString> PackOperation::place(const PackControl& control)
{
    m_placing = {};
    m_placing.root = bundleLocation(m_request.home, m_request.bundleName).root;
    m_placing.prefix = m_request.installed ? m_request.installed->prefix
                                           : bundleLocation(m_request.home, m_request.bundleName).prefix;
    m_placing.winePath = m_request.winePath;
    // Each step leaves what it made to abandon() when it fails, so that a failed or stopped pack
    // leaves the Desktop and the prefixes as they were.
    for (Result<> (PackOperation::*step)(const PackControl&) :
        { &PackOperation::check, &PackOperation::lock, &PackOperation::stage, &PackOperation::copy,
            &PackOperation::write, &PackOperation::flush, &PackOperation::swap }) {
        if (Result<> done = (this->*step)(control); !done) {
            abandon();
            return failure(done.error());
        }
    }
    // The name stays locked until removeOlder(): what the caller writes about the new bundle in
    // between (its icon, its menu entry) is then about this bundle, not one that a concurrent
    // pack of the same name swapped in a moment later.
    return m_placing.root;
}

Result<> PackOperation::check(const PackControl& control)
{
    const Paths paths { m_request.home };
    // The copy's name inside Contents/Resources. One named like the marker, in any letter case
    // (a file system may not tell them apart), lies a folder further down, so neither takes the
    // other's place.
    m_placing.executableName = m_request.installed ? QString()
        : collidesWithMarker(lastName(m_request.executablePath))
        ? QLatin1String(kCollidingCopyFolder) + QLatin1Char('/') + lastName(m_request.executablePath)
        : lastName(m_request.executablePath);

    if (isCancelled(control))
        return failure(stopped());
    if (Result<> fits = checkNameFits(paths, m_request.bundleName, m_placing.executableName); !fits)
        return fits;
    Result<FolderSurvey> survey = m_request.installed ? Result<FolderSurvey>(FolderSurvey {})
                                                      : checkExecutable(paths, m_request.executablePath);
    if (!survey)
        return failure(survey.error());
    m_placing.survey = std::move(*survey);
    m_linksOut = m_placing.survey.linksOut;
    if (m_request.installed && !QFileInfo(m_request.installed->program).isFile())
        return failure(FailureKind::Missing,
            QStringLiteral("the program ") + m_request.installed->program + QStringLiteral(" is gone"));
    // A folder stands for one program in it; the launcher starts that program, never the folder.
    struct stat chosen { };
    if (m_request.installed || ::stat(encoded(m_request.executablePath).constData(), &chosen) != 0
        || !S_ISDIR(chosen.st_mode))
        return {};
    Result<QString> named = m_request.program.isEmpty() ? onlyProgramOf(findPrograms(m_request.executablePath))
                                                        : Result<QString>(m_request.program);
    if (!named)
        return failure(named.error());
    const Result<QString> inside = programInFolder(m_request.executablePath, *named);
    if (!inside)
        return failure(inside.error());
    // Where it lies in the folder: a link to it is not what the launcher starts.
    m_placing.program = inside->mid(m_request.executablePath.size() + 1);
    return checkNameFits(paths, m_request.bundleName, m_placing.executableName + QLatin1Char('/') + m_placing.program);
}

Result<> PackOperation::lock(const PackControl& control)
{
    const Paths paths { m_request.home };
    const QString desktop = paths.desktop();
    if (int error = makeDirectories(desktop); error != 0)
        return failure(desktopProblem(error));
    sweepStagingFolders(desktop);

    Result<FileLock> nameLock = lockApp(paths, m_request.bundleName, control.cancelled);
    if (!nameLock)
        return failure(nameLock.error());
    m_nameLock = std::move(*nameLock);
    if (m_request.newOnly && pathTaken(m_placing.root))
        return failure(FailureKind::Refused,
            m_placing.root + QStringLiteral(" is there already, so it was left as it is; choose another name"));
    if (Result<> ours = checkTargetIsOurs(m_placing.root); !ours)
        return ours;
    // Read under the name's lock, so no other pack of the name changes them in between.
    takeOverSettings(m_placing.root, m_placing.winePath);
    return {};
}

Result<> PackOperation::stage(const PackControl&)
{
    const Result<QString> staging = makeStagingFolder(Paths { m_request.home }.desktop(), m_stagingLock);
    if (!staging)
        return failure(staging.error());
    m_staging = *staging;
    if (int error = makeDirectories(Bundle(stagedBundle()).executables()); error != 0)
        return failure(desktopProblem(error));
    if (int error = makeDirectories(QFileInfo(stagedResources() + QLatin1Char('/') + m_placing.executableName).path());
        error != 0)
        return failure(desktopProblem(error));
    // A prefix this pack made and nothing has used yet goes with a failed pack: an empty folder
    // under the name would only look like an app that was once there.
    m_placing.madePrefix = !pathExists(m_placing.prefix);
    if (int error = makeDirectories(m_placing.prefix); error != 0)
        return failure(within(QStringLiteral("the Wine prefix folder could not be made"), fileFailure(error)));
    return {};
}

Result<> PackOperation::copy(const PackControl& control)
{
    if (m_request.installed)
        return {};
    const qint64 total = m_placing.survey.bytes;
    qint64 done = 0;
    CopyControl copyControl;
    copyControl.cancelled = control.cancelled;
    // A folder of many files is flushed in one step once it is written (syncfs, Linux): an fsync
    // for each of 10,000 files costs several times what the copy itself does, and one flush of
    // the file system gives the same guarantee before the swap.
    m_placing.flushAtOnce = control.durable && !m_placing.program.isEmpty() && platform::canFlushFileSystem();
    copyControl.durable = control.durable && !m_placing.flushAtOnce;
    if (control.progress) {
        copyControl.copied = [&](qint64 bytes) {
            done += bytes;
            control.progress(std::min(done, total), total);
        };
        control.progress(0, total);
    }
    copyControl.links = std::move(m_placing.survey.links);
    const Result<> copied = copyItem(
        m_request.executablePath, stagedResources() + QLatin1Char('/') + m_placing.executableName, copyControl);
    if (copied || copied.error().kind == FailureKind::Missing || copied.error().kind == FailureKind::Interrupted)
        return copied;
    return failure(within(m_placing.program.isEmpty() ? QStringLiteral("the executable could not be copied")
                                                      : QStringLiteral("the chosen folder could not be copied"),
        copied.error()));
}

LauncherValues PackOperation::launcherValues() const
{
    LauncherValues launcher;
    launcher.prefixPath = m_placing.prefix;
    launcher.winePath = m_placing.winePath;
    launcher.executableCopyPath
        = bundleLocation(m_request.home, m_request.bundleName).executableCopy(m_placing.executableName);
    launcher.mode = m_request.mode;
    launcher.settings = m_keptSettings;
    if (m_request.installed) {
        launcher.executableCopyPath = m_request.installed->program;
        launcher.workingDirectory = m_request.installed->workingDirectory;
        launcher.arguments = m_request.installed->arguments;
    } else if (!m_placing.program.isEmpty()) {
        launcher.workingDirectory = launcher.executableCopyPath;
        const qsizetype slash = m_placing.program.lastIndexOf(QLatin1Char('/'));
        if (slash > 0)
            launcher.workingDirectory += QLatin1Char('/') + m_placing.program.left(slash);
        launcher.executableCopyPath += QLatin1Char('/') + m_placing.program;
    }
    return launcher;
}

Result<> PackOperation::write(const PackControl&)
{
    struct File {
        QString path;
        QByteArray content;
        mode_t permissions;
        const char* what;
    };
    const Bundle bundle(stagedBundle());
    const File files[] = {
        { bundle.infoPlist(), infoPlist(newBundleUuid(), m_request.bundleName), 0644, "Info.plist" },
        { bundle.marker(), markerContent(), 0644, "the marker file" },
        { bundle.packedLauncher(), launcherScript(launcherValues()), 0755, "the launcher" },
    };
    for (const File& file : files) {
        if (Result<> written = writeFileAtomically(file.path, file.content, file.permissions); !written)
            return failure(
                within(QString::fromLatin1(file.what) + QStringLiteral(" could not be written"), written.error()));
    }
    return {};
}

Result<> PackOperation::flush(const PackControl& control)
{
    const Bundle bundle(stagedBundle());
    if (m_placing.flushAtOnce) {
        if (const int error = platform::flushFileSystem(encoded(bundle.root())); error != 0)
            return failure(within(QStringLiteral("the bundle could not be saved to the disk"), fileFailure(error)));
    }
    if (!control.durable)
        return {};
    // The files are on the disk; their folder entries must be too before the swap makes them the
    // bundle, or a power cut could leave a bundle that names files it does not have.
    for (const QString& folder : { bundle.resources(), bundle.executables(), bundle.contents(), bundle.root() }) {
        if (int error = syncPath(folder); error != 0)
            return failure(within(QStringLiteral("the bundle could not be saved to the disk"), fileFailure(error)));
    }
    return {};
}

Result<> PackOperation::swap(const PackControl& control)
{
    if (isCancelled(control))
        return failure(stopped());
    // Asked again: something may have been put there by hand while the copy ran.
    if (Result<> ours = checkTargetIsOurs(m_placing.root); !ours)
        return ours;
    if (int error = putInPlace(stagedBundle(), m_placing.root, m_staging + QStringLiteral("/older")); error != 0)
        return failure(within(QStringLiteral("the older bundle could not be replaced"), fileFailure(error)));
    // Makes the swap itself survive a power cut. The bundle is in place whatever this says.
    if (control.durable)
        (void)syncPath(Paths { m_request.home }.desktop());
    return {};
}

void PackOperation::abandon()
{
    if (m_placing.madePrefix)
        (void)::rmdir(encoded(m_placing.prefix).constData());
    if (!m_staging.isEmpty())
        removeTreeMakingWritable(m_staging);
    m_staging.clear();
    m_stagingLock.release();
    m_nameLock.release();
}

QString PackOperation::stagedBundle() const
{
    return m_staging + QStringLiteral("/bundle");
}

QString PackOperation::stagedResources() const
{
    return Bundle(stagedBundle()).resources();
}

void PackOperation::takeOverSettings(const QString& root, QString& winePath)
{
    m_keptSettings = {};
    m_droppedSettings = false;
    m_unreadSettings.clear();
    // Only a launcher of ours has settings to keep. One that is there but does not read as ours
    // (edited by hand, or an adopted bundle's own) loses whatever it held, and the user is told.
    // The executable Info.plist names is what runs, and so what holds the settings.
    const Result<QByteArray> older = readFileBelow(root,
        QLatin1String(Bundle::kExecutablesPath) + QLatin1Char('/') + Bundle(root).executableName(),
        Bundle::kLauncherReadLimit);
    const std::optional<LauncherValues> values = older ? parseLauncherScript(*older) : std::nullopt;
    if (!values) {
        if (older)
            m_unreadSettings = QStringLiteral("its launcher is not as TolvanPacker writes it");
        else if (older.error().kind != FailureKind::Missing)
            m_unreadSettings = older.error().reason;
    }
    if (!values || values->settings.isDefault())
        return;
    if (m_request.resetSettings) {
        m_droppedSettings = true;
        return;
    }
    m_keptSettings = values->settings;
    // A chosen Wine that has gone since is no choice any more: the pack's own Wine takes over.
    if (m_keptSettings.wineChosen && checkWinePath(values->winePath))
        winePath = values->winePath;
    else
        m_keptSettings.wineChosen = false;
}

Result<QString> makeStagingFolderIn(const QString& folder, FileLock& lock)
{
    return makeStagingFolder(folder, lock);
}

Result<> PackOperation::removeOlder()
{
    m_nameLock.release();
    if (m_staging.isEmpty())
        return {};
    const int error = removeTreeMakingWritable(m_staging);
    if (error != 0) {
        // Left for a later pack's sweep, which tries again once this process has gone.
        const QString left = m_staging;
        m_staging.clear();
        return failure(kindOfFileError(error),
            QStringLiteral("the older bundle could not be removed (") + describeFileError(error)
                + QStringLiteral("); what is left of it is in ") + left);
    }
    m_staging.clear();
    m_stagingLock.release();
    return {};
}

} // namespace tolvan
