#include "storedicon.h"

#include <QImageReader>

namespace tolvan {

QString storedIconsDir(const Paths& paths) { return paths.supportDir() + QStringLiteral("/icons"); }

QString storedIconPath(const Paths& paths, const QString& bundleName)
{
    return storedIconsDir(paths) + QLatin1Char('/') + bundleName + QStringLiteral(".png");
}

QImage loadAppIcon(const QString& storedIcon, const QString& bundlePath)
{
    Q_UNUSED(bundlePath);
    QImageReader reader(storedIcon, "png");
    QImage image;
    if (reader.canRead())
        image = reader.read();
    return image;
}

}  // namespace tolvan
