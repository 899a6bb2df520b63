/*
 * Works out the user's folders from the environment and places system paths under a root.
 * forCurrentUser relies on currentUserHome and passes its failure on. Folders lose their trailing
 * slashes before anything is appended to them.
 */
#include "paths.h"

#include "base/fsname.h"

#include <QFile>

#include <pwd.h>
#include <unistd.h>

namespace tolvan {

QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString Paths::system(const QString& absolutePath) const
{
    if (root.isEmpty() || root == QStringLiteral("/"))
        return absolutePath;
    QString base = withoutTrailingSlash(root);
    // Tested again after trimming, since a root of "//" only now becomes "/". A root of "/tmp/t/"
    // turns "/usr/bin/wine" into "/tmp/t/usr/bin/wine".
    if (base == QStringLiteral("/"))
        return absolutePath;
    return base + absolutePath;
}

Result<QString> currentUserHome()
{
    const QString fromEnvironment = qEnvironmentVariable("HOME");
    if (fromEnvironment.startsWith(QLatin1Char('/')))
        return withoutTrailingSlash(fromEnvironment);
    // The entry belongs to the C library and a later lookup may overwrite it, so the folder is
    // decoded into a string at once.
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && user->pw_dir[0] == '/')
        return withoutTrailingSlash(decodeFsName(QByteArrayView(user->pw_dir)));
    return failure(FailureKind::Missing,
        fromEnvironment.isEmpty() ? QStringLiteral("HOME is not set and the user database names no home folder")
                                  : QStringLiteral("HOME is not an absolute path (") + fromEnvironment
                + QStringLiteral(") and the user database names no home folder"));
}

Result<Paths> Paths::forCurrentUser()
{
    const Result<QString> home = currentUserHome();
    if (!home)
        return failure(home.error());
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!dataHome.startsWith(QLatin1Char('/')))
        dataHome.clear();
    return Paths { *home, QStringLiteral("/"), withoutTrailingSlash(dataHome) };
}

} // namespace tolvan
