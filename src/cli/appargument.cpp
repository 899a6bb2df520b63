#include "appargument.h"

#include "command.h"
#include "output.h"

#include "base/fsname.h"

#include <QDir>

#include <cerrno>

#include <sys/stat.h>

namespace tolvan::cli {

QString bundleForArgument(const Paths& paths, const QString& argument)
{
    if (argument.contains(QLatin1Char('/')) || argument.endsWith(QLatin1String(".app"))) {
        // Not QDir::absoluteFilePath: it would recode the name through UTF-8. cleanPath works on
        // the characters alone, so escaped bytes stay as they are.
        if (argument.startsWith(QLatin1Char('/')))
            return QDir::cleanPath(argument);
        return QDir::cleanPath(QDir::currentPath() + QLatin1Char('/') + argument);
    }
    return paths.desktop() + QLatin1Char('/') + argument + QStringLiteral(".app");
}

Result<QString> existingBundle(const Paths& paths, const QString& argument)
{
    const QString bundle = bundleForArgument(paths, argument);
    struct stat info { };
    if (::stat(encodeFsName(bundle).constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return bundle;
        return failure(FailureKind::Missing, QStringLiteral("no such app bundle: ") + argument);
    }
    int error = errno;
    const QString folder = bundle.left(bundle.lastIndexOf(QLatin1Char('/')));
    if (error == ENOENT || error == ENOTDIR) {
        // Not there, unless the folder it would be in is itself in the way: a Desktop that is a
        // file, or a link that leads nowhere, is one that cannot be read. A Desktop that does
        // not exist simply holds no apps.
        struct stat folderInfo { };
        if (::stat(encodeFsName(folder).constData(), &folderInfo) == 0)
            error = S_ISDIR(folderInfo.st_mode) ? 0 : ENOTDIR;
        else
            error = errno == ENOENT ? 0 : errno;
        if (error == 0)
            return failure(FailureKind::Missing, QStringLiteral("no such app bundle: ") + argument);
    }
    const QString where = folder == paths.desktop() ? QStringLiteral("the Desktop") : folder;
    return failure(kindOfFileError(error),
        where + QStringLiteral(" cannot be read (") + describeFileError(error) + QStringLiteral("), so ") + argument
            + QStringLiteral(" cannot be looked for"));
}

Result<Mode> modeOption(const QCommandLineParser& parser)
{
    if (!parser.isSet(QStringLiteral("mode")))
        return Mode::Dx12Metal;
    const QString value = parser.values(QStringLiteral("mode")).constLast();
    if (const std::optional<Mode> mode = modeForWord(value))
        return *mode;
    return failure(FailureKind::Refused,
        QStringLiteral("unknown mode \"") + value + QStringLiteral("\" (use ") + modeWordChoices() + QLatin1Char(')'));
}

int lookupFailed(const Failure& why)
{
    return why.kind == FailureKind::Missing ? badInput(why.reason) : failed(why.reason);
}

OneApp oneExistingApp(const Invocation& call, const QString& usage)
{
    OneApp app;
    if (call.positional.size() != 1) {
        app.status
            = badInput(usage.section(QLatin1Char(' '), 0, 0) + QStringLiteral(" takes one app: tolvanpack ") + usage);
        return app;
    }
    std::unique_ptr<Session> session = Session::open();
    if (!session) {
        app.status = kFailed;
        return app;
    }
    const Result<QString> found = existingBundle(session->paths(), call.positional.first());
    if (!found) {
        app.status = lookupFailed(found.error());
        return app;
    }
    app.bundle = *found;
    app.session = std::move(session);
    return app;
}

} // namespace tolvan::cli
