#include "choosing.h"

#include "base/fsname.h"
#include "base/paths.h"
#include "packer/bundleformat.h"
#include "packermodel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvan {

namespace {

QString afterLastSlash(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString localPathWithoutTrailingSlash(const QUrl& url)
{
    return withoutTrailingSlash(url.toLocalFile());
}

bool isBundleName(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Case-sensitive on purpose: Tool.APP is not a bundle name a Mac would give, so it is packed
    // like any other file. A leading dot only hides the name; it starts no extension.
    return dot > 0 && QStringView(name).mid(dot + 1) == QLatin1String("app");
}

Failure fromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return { FailureKind::Missing, QStringLiteral("it does not exist") };
    case EACCES:
    case EPERM:
        return { FailureKind::Refused, QStringLiteral("permission denied") };
    default:
        return { FailureKind::Io, QString::fromLocal8Bit(std::strerror(error)) };
    }
}

// Why path cannot be taken as a drop would take it; nothing when it can.
std::optional<Failure> whyNotOpenable(const QString& path)
{
    // A URL carries text, so a name that is not UTF-8 could never be dropped either.
    if (hasEscapedBytes(path))
        return Failure { FailureKind::Refused, QStringLiteral("its name is not valid UTF-8 (tolvanpack can pack it)") };
    const QByteArray bytes = encodeFsName(path);
    struct stat info { };
    if (::stat(bytes.constData(), &info) != 0)
        return fromErrno(errno);
    // A FIFO or a device would hang the reading of the program's headers.
    const bool folder = S_ISDIR(info.st_mode);
    if (!folder && !S_ISREG(info.st_mode))
        return Failure { FailureKind::Refused, QStringLiteral("it is neither a file nor a folder") };
    if (::access(bytes.constData(), folder ? R_OK | X_OK : R_OK) != 0)
        return fromErrno(errno);
    return std::nullopt;
}

} // namespace

QString lastPathComponent(const QUrl& url)
{
    return afterLastSlash(localPathWithoutTrailingSlash(url));
}

void chooseExecutable(PackerModel& model, const QUrl& url)
{
    // The same item again is the same job: its name is the one its plan gave it (an installer's
    // product, a folder's program), which the file name would undo.
    if (url == model.exeURL())
        return;
    model.setExeURL(url);
    // A new choice is a new job: the name left from the last one would replace its app. Only a
    // name the user typed for this very item stays.
    if (!model.isAppNameTyped())
        model.setAppName(suggestedAppName(lastPathComponent(url)));
}

bool dropUrls(PackerModel& model, const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return false;
    const QUrl& first = urls.first();
    if (!first.isLocalFile())
        return true;
    const QString path = localPathWithoutTrailingSlash(first);
    if (isBundleName(afterLastSlash(path)))
        model.adoptApp(path);
    else
        chooseExecutable(model, first);
    return true;
}

void openPath(PackerModel& model, const QString& path)
{
    const QString trimmed = withoutTrailingSlash(path);
    if (std::optional<Failure> why = whyNotOpenable(trimmed)) {
        const QString name = afterLastSlash(trimmed);
        model.report(GeneralOutcome(GeneralOutcome::Kind::OpenFailed, name.isEmpty() ? path : name, std::move(why)));
        return;
    }
    // A drop lands on the Pack panel, so the chosen file is shown there; a bundle goes to the
    // Library on its own.
    if (!isPackingTab(model.mode()) && !isBundleName(afterLastSlash(trimmed)))
        model.setMode(Tab::Dx12Metal);
    dropUrls(model, { QUrl::fromLocalFile(path) });
}

} // namespace tolvan
