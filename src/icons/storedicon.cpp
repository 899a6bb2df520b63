/*
 * Names the places where icons are stored and produces their PNG bytes, leaving the writing to the
 * caller.
 */
#include "storedicon.h"

#include "iconpng.h"
#include "peicon.h"

namespace tolvan {

QString storedIconsDir(const Paths& paths)
{
    return paths.supportDir() + QStringLiteral("/icons");
}

QString storedIconPath(const Paths& paths, const QString& bundleName)
{
    return storedIconsDir(paths) + QLatin1Char('/') + bundleName + QStringLiteral(".png");
}

QByteArray storedIconPng(const QString& executable)
{
    if (!executable.isEmpty()) {
        if (const std::optional<PeIcon> icon = readPeIcon(executable)) {
            if (std::optional<QByteArray> png = peIconPng(*icon))
                return *png;
        }
    }
    // Reached on an empty path, when no icon is read, or when peIconPng gives nothing.
    return genericIconPng();
}

} // namespace tolvan
