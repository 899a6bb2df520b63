#include "appremoval.h"

#include "appdiscovery.h"
#include "apprun.h"

#include "base/atomicwrite.h"
#include "base/bundlelayout.h"
#include "base/fileops.h"
#include "base/fsname.h"
#include "base/paths.h"
#include "base/trash.h"
#include "packer/bundleformat.h"
#include "packer/bundlereader.h"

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
    const BundleInfo read = readBundle(bundle);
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
        const BundleInfo otherRead = readBundle(otherPath);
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

Result<> dispose(const Paths& paths, const QString& path, Disposal disposal)
{
    if (disposal == Disposal::Delete) {
        removeTree(path);
        if (kindOf(path) != Kind::Missing)
            return failure(FailureKind::Io, path + QStringLiteral(" could not be deleted"));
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
    return writeFileAtomically(markerPathIn(bundlePath), markerContent());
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
    if (!isMarkedBundle(plan.bundle))
        return failure(
            FailureKind::Refused, plan.bundle + QStringLiteral(" is not a packed app (no marker file inside it)"));

    if (withPrefix)
        plan.prefix = prefixToRemove(paths, plan.bundle, plan.name, plan.prefixKept);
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

Result<> carryOutRemoval(const Paths& paths, const RemovalPlan& plan, Disposal disposal)
{
    // Checked again: the folder may have been swapped for a link since the plan was made.
    if (kindOf(plan.bundle) != Kind::Folder)
        return failure(
            FailureKind::Refused, plan.bundle + QStringLiteral(" changed since it was checked; nothing was removed"));
    if (Result<> gone = dispose(paths, plan.bundle, disposal); !gone)
        return gone;
    if (!plan.prefix.isEmpty()) {
        if (kindOf(plan.prefix) != Kind::Folder || !reachedWithoutLinks(plan.prefix))
            return failure(
                FailureKind::Refused, plan.prefix + QStringLiteral(" changed since it was checked; it was kept"));
        if (Result<> gone = dispose(paths, plan.prefix, disposal); !gone)
            return gone;
    }
    for (const QString& file : plan.files)
        (void)::unlink(encodeFsName(file).constData());
    return {};
}

} // namespace tolvan
