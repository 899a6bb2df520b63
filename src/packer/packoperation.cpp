#include "packoperation.h"

#include "bundleformat.h"

#include "base/atomicwrite.h"
#include "base/filecopy.h"
#include "base/fileops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

namespace {

Failure desktopProblem(int error)
{
    switch (kindOfFileError(error)) {
    case FailureKind::NotWritable:
        return Failure{FailureKind::NotWritable, QStringLiteral("the Desktop is not writable")};
    case FailureKind::DiskFull:
        return fileFailure(error);
    default:
        return Failure{kindOfFileError(error),
                       QStringLiteral("the Desktop could not be written to (") + describeFileError(error) + QLatin1Char(')')};
    }
}

// The same failure, its reason put in context ("the launcher could not be written (...)"), except
// for a full disk, which says all there is to say.
Failure within(const QString& what, const Failure& failed)
{
    if (failed.kind == FailureKind::DiskFull)
        return failed;
    return Failure{failed.kind, what + QStringLiteral(" (") + failed.reason + QLatin1Char(')')};
}

// A staging folder on the Desktop. Its name starts with "." and does not end in ".app", so
// neither the Library nor a file manager with default settings shows it while it is built.
Result<QString> makeStagingFolder(const QString& desktop)
{
    QByteArray pattern = QFile::encodeName(desktop + QStringLiteral("/.tolvan-staging-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return failure(desktopProblem(errno));
    // mkdtemp makes it 0700; a bundle gets the ordinary folder mode like any new folder.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(pattern.constData(), 0777 & ~mask);
    return QFile::decodeName(pattern);
}

// Puts staging where target is. A missing target is a plain rename; an existing one is swapped
// in one step where the kernel can (renameat2 RENAME_EXCHANGE), else moved aside first and put
// back if the second rename fails. An older item left at staging is the caller's to remove.
int putInPlace(const QString& staging, const QString& target)
{
    const QByteArray from = QFile::encodeName(staging);
    const QByteArray to = QFile::encodeName(target);
    struct stat info {};
    if (::lstat(to.constData(), &info) != 0) {
        if (errno != ENOENT)
            return errno;
        return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    }
#ifdef RENAME_EXCHANGE
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
#endif
    const QByteArray aside = from + "-old";
    if (::rename(to.constData(), aside.constData()) != 0)
        return errno;
    if (::rename(from.constData(), to.constData()) != 0) {
        const int error = errno;
        ::rename(aside.constData(), to.constData());
        return error;
    }
    removeTree(QFile::decodeName(aside));
    return 0;
}

// True when folder contains path (or is it), so copying folder into path would never end.
bool folderContains(const QString& folder, const QString& path)
{
    const QString outer = QFileInfo(folder).canonicalFilePath();
    const QString inner = QFileInfo(path).canonicalFilePath();
    if (outer.isEmpty() || inner.isEmpty())
        return false;
    return inner == outer || inner.startsWith(outer + QLatin1Char('/'));
}

}  // namespace

Result<QString> writeBundle(const PackRequest& request)
{
    const BundleLocation location = bundleLocation(request.home, request.bundleName);
    const QString desktop = request.home + QStringLiteral("/Desktop");
    const QString executableName = QFileInfo(request.executablePath).fileName();

    if (int error = makeDirectories(desktop); error != 0)
        return failure(desktopProblem(error));
    if (QFileInfo(request.executablePath).isDir() && folderContains(request.executablePath, desktop))
        return failure(FailureKind::Refused, QStringLiteral("the chosen folder holds the Desktop itself"));

    const Result<QString> staging = makeStagingFolder(desktop);
    if (!staging)
        return failure(staging.error());

    auto fail = [&](const Failure& failed) -> Result<QString> {
        removeTree(*staging);
        return failure(failed);
    };

    const QString resources = *staging + QStringLiteral("/Contents/Resources");
    if (int error = makeDirectories(*staging + QStringLiteral("/Contents/MacOS")); error != 0)
        return fail(desktopProblem(error));
    if (int error = makeDirectories(resources); error != 0)
        return fail(desktopProblem(error));

    if (int error = makeDirectories(location.prefix); error != 0)
        return fail(within(QStringLiteral("the Wine prefix folder could not be made"), fileFailure(error)));

    if (Result<> copied = copyItem(request.executablePath, resources + QLatin1Char('/') + executableName); !copied) {
        if (copied.error().kind == FailureKind::Missing)
            return fail(copied.error());
        return fail(within(QStringLiteral("the executable could not be copied"), copied.error()));
    }

    struct File {
        QString path;
        QByteArray content;
        mode_t permissions;
        const char* what;
    };
    const File files[] = {
        {*staging + QStringLiteral("/Contents/Info.plist"), infoPlist(newBundleUuid(), request.bundleName), 0644,
         "Info.plist"},
        {markerPathIn(*staging), markerContent(), 0644, "the marker file"},
        {*staging + QStringLiteral("/Contents/MacOS/launcher"),
         launcherScript(location.prefix, request.winePath, location.executableCopy(executableName), request.mode), 0755,
         "the launcher"},
    };
    for (const File& file : files) {
        if (Result<> written = writeFileAtomically(file.path, file.content, file.permissions); !written) {
            return fail(within(QString::fromLatin1(file.what) + QStringLiteral(" could not be written"), written.error()));
        }
    }

    if (int error = putInPlace(*staging, location.root); error != 0)
        return fail(within(QStringLiteral("the older bundle could not be replaced"), fileFailure(error)));
    removeTree(*staging);  // the older bundle, when there was one
    return location.root;
}

}  // namespace tolvan
