#include "storedicon.h"

namespace tolvan {

QString storedIconsDir(const Paths& paths) { return paths.supportDir() + QStringLiteral("/icons"); }

QString storedIconPath(const Paths& paths, const QString& bundleName)
{
    return storedIconsDir(paths) + QLatin1Char('/') + bundleName + QStringLiteral(".png");
}

}  // namespace tolvan
