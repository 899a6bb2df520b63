#include "appdiscovery.h"

#include "base/bundlelayout.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tolvan {

QList<QUrl> myApps(const Paths& paths)
{
    QList<QUrl> apps;
    const QByteArray desktop = QFile::encodeName(paths.desktop());
    DIR* dir = ::opendir(desktop.constData());
    if (!dir)
        return apps;

    // The marker, then the launcher of older packers ("launch") and of ours.
    const QByteArray probes[] = {
        QByteArray("/") + kMarkerInBundle,
        QByteArrayLiteral("/Contents/MacOS/launch"),
        QByteArray("/") + kLauncherInBundle,
    };
    // Probes are looked up relative to the open Desktop, so the kernel walks only the part of
    // the path inside it rather than the whole home path again for every probe.
    const int desktopFd = ::dirfd(dir);
    QByteArray probePath;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        if (!name.endsWith(".app"))
            continue;
        probePath = name.toByteArray();
        const qsizetype nameLength = probePath.size();
        for (const QByteArray& probe : probes) {
            probePath.truncate(nameLength);
            probePath += probe;
            struct stat info {};
            if (::fstatat(desktopFd, probePath.constData(), &info, 0) == 0) {
                apps.append(QUrl::fromLocalFile(QFile::decodeName(desktop + '/' + probePath.left(nameLength))));
                break;
            }
        }
    }
    ::closedir(dir);
    return apps;
}

}  // namespace tolvan
