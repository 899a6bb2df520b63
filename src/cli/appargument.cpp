#include "appargument.h"

#include "base/fsname.h"

#include <QDir>

#include <sys/stat.h>

namespace tolvan::cli {

QString bundleForArgument(const Paths& paths, const QString& argument)
{
    if (argument.contains(QLatin1Char('/')) || argument.endsWith(QLatin1String(".app"))) {
        if (argument.startsWith(QLatin1Char('/')))
            return argument;
        // Not QDir::absoluteFilePath: it would recode the name through UTF-8.
        return QDir::currentPath() + QLatin1Char('/') + argument;
    }
    return paths.desktop() + QLatin1Char('/') + argument + QStringLiteral(".app");
}

bool isBundleFolder(const QString& bundlePath)
{
    struct stat info {};
    return ::stat(encodeFsName(bundlePath).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace tolvan::cli
