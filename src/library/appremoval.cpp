#include "appremoval.h"

#include "appdiscovery.h"
#include "apprun.h"
#include "winemenufiles.h"

#include "base/applock.h"
#include "base/atomicwrite.h"
#include "base/fileops.h"
#include "base/fsname.h"
#include "base/paths.h"
#include "base/trash.h"
#include "packer/bundle.h"
#include "packer/bundleformat.h"
#include "packer/bundlereader.h"
#include "packer/packoperation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

namespace {

enum class Kind { Missing, Link, Folder, File, Other };

Kind kindOf(const QString& path)
{
    struct stat info { };
    if (::lstat(encodeFsName(path).constData(), &info) != 0)
        return Kind::Missing;
    if (S_ISLNK(info.st_mode))
        return Kind::Link;
    if (S_ISDIR(info.st_mode))
        return Kind::Folder;
    if (S_ISREG(info.st_mode))
        return Kind::File;
    return Kind::Other;
}

// Whether folder is exactly where its path says, with no link on the way: the path a link would
// lead elsewhere through is not one to delete under.
bool reachedWithoutLinks(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QDir::cleanPath(folder);
}

QString prefixToRemove(const Paths& paths, const QString& bundle, const QString& name, QString& whyKept)
{
    // Only a launcher of ours, read inside the bundle, names the prefix; otherwise it is the
    // one a pack of this name would use.
    const BundleInfo read = Bundle(bundle).read();
    const QString prefixes = paths.supportDir() + QStringLiteral("/prefixes");
    const QString prefix = read.values ? read.values->prefixPath : prefixes + QLatin1Char('/') + name;
    const QString leaf = prefix.mid(prefixes.size() + 1);
    if (!prefix.startsWith(prefixes + QLatin1Char('/')) || leaf.isEmpty() || leaf.contains(QLatin1Char('/'))
        || leaf == QLatin1String(".") || leaf == QLatin1String("..")) {
        whyKept
            = QStringLiteral("its Wine prefix ") + prefix + QStringLiteral(" is not in TolvanPacker's prefixes folder");
        return {};
    }
    switch (kindOf(prefix)) {
    case Kind::Missing:
        whyKept = QStringLiteral("it has no Wine prefix yet");
        return {};
    case Kind::Link:
        whyKept = QStringLiteral("its Wine prefix ") + prefix + QStringLiteral(" is a symbolic link");
        return {};
    case Kind::Folder:
        break;
    default:
        whyKept = QStringLiteral("its Wine prefix ") + prefix + QStringLiteral(" is not a folder");
        return {};
    }
    // Through a linked support or prefixes folder the prefix would be somewhere else entirely.
    if (!reachedWithoutLinks(prefix)) {
        whyKept = QStringLiteral("the way to its Wine prefix ") + prefix + QStringLiteral(" passes a symbolic link");
        return {};
    }
    // Bundles written under one name share one prefix; so does a copy of a bundle. Every one is
    // named: the user may mean to remove them all.
    QStringList sharing;
    for (const QByteArray& other : listPackedApps(paths).apps) {
        const QString otherPath = decodeFsName(other);
        if (withoutTrailingSlash(otherPath) == bundle)
            continue;
        const BundleInfo otherRead = Bundle(otherPath).read();
        if (otherRead.values && QDir::cleanPath(otherRead.values->prefixPath) == QDir::cleanPath(prefix))
            sharing.append(decodeFsName(other.mid(other.lastIndexOf('/') + 1)));
    }
    if (!sharing.isEmpty()) {
        const QString last = sharing.takeLast();
        whyKept = QStringLiteral("its Wine prefix is also used by ")
            + (sharing.isEmpty() ? last : sharing.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last);
        return {};
    }
    return prefix;
}

// Moves the folder at from into another parent folder, as to. That rewrites the folder's ".."
// entry, which needs write permission on the folder itself: a read-only folder of the user's own
// gets it for the move, and keeps it only when the move is made.
int moveFolderOut(const QByteArray& from, const QByteArray& to)
{
    struct stat info { };
    if (::lstat(from.constData(), &info) != 0)
        return errno;
    const bool madeWritable = S_ISDIR(info.st_mode) && !(info.st_mode & S_IWUSR) && info.st_uid == ::geteuid()
        && ::chmod(from.constData(), (info.st_mode & 07777) | S_IWUSR) == 0;
    if (::rename(from.constData(), to.constData()) == 0)
        return 0;
    const int error = errno;
    if (madeWritable)
        ::chmod(from.constData(), info.st_mode & 07777);
    return error;
}

QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Deletes the bundle whole or not at all, as the user sees it: it is first moved, in one step,
// into a hidden staging folder beside it (stamped and locked as a pack's are), and deleted there.
// Whatever cannot be deleted stays in that folder, out of sight, for the next sweep of the
// folder; never a half bundle under the app's name that can be neither removed nor packed again.
Result<> deleteBundle(const QString& bundle)
{
    const QString parent = parentOf(bundle);
    sweepStagingFolders(parent);
    FileLock stagingLock;
    const Result<QString> staging = makeStagingFolderIn(parent, stagingLock);
    if (!staging)
        return failure(staging.error().kind,
            bundle + QStringLiteral(" could not be deleted (") + staging.error().reason
                + QStringLiteral("); nothing was removed"));
    const QByteArray stagingBytes = encodeFsName(*staging);
    const auto dropStaging = [&stagingBytes] {
        ::unlink((stagingBytes + '/' + kStagingStamp).constData());
        ::rmdir(stagingBytes.constData());
    };
    const QByteArray hidden = stagingBytes + "/older";
    if (const int error = moveFolderOut(encodeFsName(bundle), hidden); error != 0) {
        dropStaging();
        return failure(kindOfFileError(error),
            bundle + QStringLiteral(" could not be deleted (") + describeFileError(error)
                + QStringLiteral("); nothing was removed"));
    }
    if (const int error = removeTreeMakingWritable(decodeFsName(hidden)); error != 0)
        return failure(kindOfFileError(error),
            bundle + QStringLiteral(" could not be deleted whole (") + describeFileError(error)
                + QStringLiteral("); it is gone from its place, and what is left of it is in ") + *staging
                + QStringLiteral(", which the next removal or pack there takes away"));
    dropStaging();
    return {};
}

// Moves the bundle to the trash: one rename, so it is there whole or still in its place. A
// read-only bundle folder of the user's own is made writable for the move (see moveFolderOut()).
Result<> trashBundle(const Paths& paths, const QString& bundle)
{
    const QByteArray bytes = encodeFsName(bundle);
    struct stat info { };
    const bool madeWritable = ::lstat(bytes.constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && !(info.st_mode & S_IWUSR) && info.st_uid == ::geteuid()
        && ::chmod(bytes.constData(), (info.st_mode & 07777) | S_IWUSR) == 0;
    if (Result<> trashed = moveToTrash(paths, bundle); !trashed) {
        if (madeWritable)
            ::chmod(bytes.constData(), info.st_mode & 07777);
        return failure(trashed.error().kind,
            bundle + QStringLiteral(" could not be moved to the trash: ") + trashed.error().reason);
    }
    return {};
}

Result<> disposePrefix(const Paths& paths, const QString& path, Disposal disposal)
{
    if (disposal == Disposal::Delete) {
        // Wine and the programs in a prefix leave read-only folders; they are ours to delete.
        if (const int error = removeTreeMakingWritable(path); error != 0)
            return failure(kindOfFileError(error),
                path + QStringLiteral(" could not be deleted (") + describeFileError(error) + QLatin1Char(')'));
        return {};
    }
    if (Result<> trashed = moveToTrash(paths, path); !trashed)
        return failure(
            trashed.error().kind, path + QStringLiteral(" could not be moved to the trash: ") + trashed.error().reason);
    return {};
}

} // namespace

Result<> adoptBundle(const QString& bundlePath)
{
    const QString marker = Bundle(bundlePath).marker();
    sweepAbandonedWrites(parentOf(marker));
    return writeFileAtomically(marker, markerContent());
}

Result<RemovalPlan> planRemoval(const Paths& paths, const QString& bundlePath, bool withPrefix)
{
    RemovalPlan plan;
    plan.bundle = withoutTrailingSlash(bundlePath);
    plan.name = appNameOf(plan.bundle);
    switch (kindOf(plan.bundle)) {
    case Kind::Missing:
        return failure(FailureKind::Missing, QStringLiteral("there is no app at ") + plan.bundle);
    case Kind::Link:
        return failure(FailureKind::Refused,
            plan.bundle + QStringLiteral(" is a symbolic link, not an app; remove the link in the file manager"));
    case Kind::Folder:
        break;
    default:
        return failure(FailureKind::Refused, plan.bundle + QStringLiteral(" is not an app folder"));
    }
    if (!Bundle(plan.bundle).isOurs())
        return failure(
            FailureKind::Refused, plan.bundle + QStringLiteral(" is not a packed app (no marker file inside it)"));

    if (withPrefix)
        plan.prefix = prefixToRemove(paths, plan.bundle, plan.name, plan.prefixKept);
    // What Wine's menu builder made for that prefix would start programs of a prefix in the trash.
    if (!plan.prefix.isEmpty())
        plan.files += wineMenuFilesOf(paths, plan.prefix);
    const QString namesake = paths.desktop() + QLatin1Char('/') + plan.name + QStringLiteral(".app");
    struct stat here { };
    struct stat there { };
    if (::stat(encodeFsName(namesake).constData(), &there) == 0
        && (::stat(encodeFsName(plan.bundle).constData(), &here) != 0 || here.st_dev != there.st_dev
            || here.st_ino != there.st_ino)) {
        plan.nameFilesKept = QStringLiteral("its logs and icon, which are those of ") + namesake;
        return plan;
    }
    for (const QString& file : runFiles(paths, plan.name).all()) {
        if (kindOf(file) == Kind::File)
            plan.files.append(file);
    }
    return plan;
}

QHash<QString, QStringList> appsByPrefix(const Paths& paths)
{
    QHash<QString, QStringList> users;
    const QString prefixes = paths.supportDir() + QStringLiteral("/prefixes");
    for (const QByteArray& app : listPackedApps(paths).apps) {
        const QString path = decodeFsName(app);
        const QString name = appNameOf(withoutTrailingSlash(path));
        const BundleInfo read = Bundle(path).read();
        const QString prefix = read.values ? read.values->prefixPath : prefixes + QLatin1Char('/') + name;
        users[QDir::cleanPath(prefix)].append(decodeFsName(app.mid(app.lastIndexOf('/') + 1)));
    }
    return users;
}

Result<PrefixRemovalPlan> planPrefixRemoval(const Paths& paths, const QString& name)
{
    const QString prefixes = paths.supportDir() + QStringLiteral("/prefixes");
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return failure(FailureKind::Refused,
            QStringLiteral("a prefix is named as tolvanpack list --prefixes shows it, without any /: ") + name);
    PrefixRemovalPlan plan;
    plan.prefix = prefixes + QLatin1Char('/') + name;
    switch (kindOf(plan.prefix)) {
    case Kind::Missing:
        return failure(FailureKind::Missing, QStringLiteral("there is no Wine prefix ") + plan.prefix);
    case Kind::Link:
        return failure(FailureKind::Refused, plan.prefix + QStringLiteral(" is a symbolic link, not a Wine prefix"));
    case Kind::Folder:
        break;
    default:
        return failure(FailureKind::Refused, plan.prefix + QStringLiteral(" is not a folder"));
    }
    if (!reachedWithoutLinks(plan.prefix))
        return failure(FailureKind::Refused,
            QStringLiteral("the way to ") + plan.prefix + QStringLiteral(" passes a symbolic link"));
    const QStringList users = appsByPrefix(paths).value(QDir::cleanPath(plan.prefix));
    if (!users.isEmpty())
        return failure(FailureKind::Refused,
            QStringLiteral("the Wine prefix ") + name + QStringLiteral(" is used by ")
                + users.join(QStringLiteral(", "))
                + QStringLiteral("; remove the app with its prefix instead (tolvanpack remove NAME --with-prefix)"));
    plan.files = wineMenuFilesOf(paths, plan.prefix);
    return plan;
}

Result<> carryOutPrefixRemoval(const Paths& paths, const PrefixRemovalPlan& plan, Disposal disposal)
{
    if (Result<> gone = disposePrefix(paths, plan.prefix, disposal); !gone)
        return gone;
    for (const QString& file : plan.files)
        (void)::unlink(encodeFsName(file).constData());
    return {};
}

Result<> carryOutRemoval(const Paths& paths, const RemovalPlan& plan, Disposal disposal)
{
    // A pack or a settings change of the app that runs now ends before anything goes.
    const Result<FileLock> lock = lockApp(paths, plan.name);
    if (!lock)
        return failure(lock.error().kind,
            QStringLiteral("the app could not be locked for its removal (") + lock.error().reason
                + QStringLiteral("); nothing was removed, try again"));
    // Checked again: the folder may have been swapped for a link since the plan was made.
    if (kindOf(plan.bundle) != Kind::Folder || !Bundle(plan.bundle).isOurs())
        return failure(
            FailureKind::Refused, plan.bundle + QStringLiteral(" changed since it was checked; nothing was removed"));
    if (Result<> gone = disposal == Disposal::Delete ? deleteBundle(plan.bundle) : trashBundle(paths, plan.bundle);
        !gone)
        return gone;
    if (!plan.prefix.isEmpty()) {
        if (kindOf(plan.prefix) != Kind::Folder || !reachedWithoutLinks(plan.prefix))
            return failure(
                FailureKind::Refused, plan.prefix + QStringLiteral(" changed since it was checked; it was kept"));
        if (Result<> gone = disposePrefix(paths, plan.prefix, disposal); !gone)
            return gone;
    }
    for (const QString& file : plan.files)
        (void)::unlink(encodeFsName(file).constData());
    return {};
}

} // namespace tolvan
