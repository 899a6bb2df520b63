#include "appdiscovery.h"

#include "base/bundlelayout.h"
#include "base/fsname.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <numeric>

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
    sortByAppName(listing.apps);
    return listing;
}

void sortByAppName(QByteArrayList& bundlePaths)
{
    // The C locale's collation compares code points and ignores the numeric mode, which is not
    // how any file manager orders names; English collation is the neutral choice there.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setIgnorePunctuation(false);

    // Sort keys are made once per name: comparing keys is far cheaper than collating strings.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(std::size_t(bundlePaths.size()));
    for (const QByteArray& path : bundlePaths) {
        QString name = decodeFsName(path.mid(path.lastIndexOf('/') + 1));
        name.chop(4); // ".app"
        keys.push_back(collator.sortKey(name));
    }
    std::vector<qsizetype> order(std::size_t(bundlePaths.size()));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const int byName = keys[std::size_t(a)].compare(keys[std::size_t(b)]);
        if (byName != 0)
            return byName < 0;
        return bundlePaths.at(a) < bundlePaths.at(b);
    });
    QByteArrayList sorted;
    sorted.reserve(bundlePaths.size());
    for (const qsizetype i : order)
        sorted.append(bundlePaths.at(i));
    bundlePaths = std::move(sorted);
}

QList<QUrl> myApps(const Paths& paths)
{
    QList<QUrl> apps;
    for (const QByteArray& app : listPackedApps(paths).apps)
        apps.append(QUrl::fromLocalFile(decodeFsName(app)));
    return apps;
}

} // namespace tolvan
