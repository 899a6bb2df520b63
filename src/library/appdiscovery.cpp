#include "appdiscovery.h"

#include "base/fsname.h"
#include "packer/bundle.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <numeric>

#include <dirent.h>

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

    // Probes are looked up relative to the open Desktop, so the kernel walks only the part of
    // the path inside it rather than the whole home path again for every probe.
    const int desktopFd = ::dirfd(dir);
    QByteArray scratch;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        if (Bundle::isListedAt(desktopFd, name, scratch))
            listing.apps.append(desktop + '/' + entry->d_name);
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
