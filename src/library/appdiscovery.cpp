#include "appdiscovery.h"

#include "base/bundlelayout.h"
#include "base/fsname.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tolvan {

PackedAppListing listPackedApps(const Paths& paths)
{
    PackedAppListing listing;
    const QByteArray desktop = encodeFsName(paths.desktop());
    DIR* dir = ::opendir(desktop.constData());
    if (!dir) {
        listing.error = errno;
        return listing;
    }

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
            struct stat info { };
            // A folder that merely has the marker's or a launcher's name does not count.
            if (::fstatat(desktopFd, probePath.constData(), &info, 0) == 0 && S_ISREG(info.st_mode)) {
                listing.apps.append(desktop + '/' + probePath.left(nameLength));
                break;
            }
        }
    }
    ::closedir(dir);
    return listing;
}

QList<QUrl> myApps(const Paths& paths)
{
    QList<QUrl> apps;
    for (const QByteArray& app : listPackedApps(paths).apps)
        apps.append(QUrl::fromLocalFile(decodeFsName(app)));
    return apps;
}

} // namespace tolvan
