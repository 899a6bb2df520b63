#include "bundleicon.h"

#include "base/bundlelayout.h"
#include "packer/bundleformat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tolvan {

QString bundleWindowsExecutable(const QString& bundlePath)
{
    const QString root = withoutTrailingSlash(bundlePath);
    QFile launcher(root + QLatin1Char('/') + QLatin1String(kLauncherInBundle));
    // A launcher we wrote is a few hundred bytes; anything much larger is not one.
    if (launcher.open(QIODevice::ReadOnly) && launcher.size() < 64 * 1024) {
        if (const auto values = parseLauncherScript(launcher.readAll())) {
            const QString copy = values->executableCopyPath;
            // Its own copy, or a program installed in the prefix it runs in.
            const bool inBundle = copy.startsWith(root + QStringLiteral("/Contents/Resources/"));
            const bool inPrefix
                = !values->prefixPath.isEmpty() && copy.startsWith(values->prefixPath + QStringLiteral("/drive_c/"));
            if ((inBundle || inPrefix) && QFileInfo(copy).isFile())
                return copy;
        }
    }
    const QDir resources(root + QStringLiteral("/Contents/Resources"));
    const QStringList found = resources.entryList({ QStringLiteral("*.exe") }, QDir::Files | QDir::Hidden, QDir::Name);
    return found.isEmpty() ? QString() : resources.filePath(found.first());
}

} // namespace tolvan
