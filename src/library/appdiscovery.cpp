#include "appdiscovery.h"

#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

namespace tolvan {

QList<QUrl> myApps(const Paths& paths)
{
    QList<QUrl> apps;
    const QByteArray desktop = QFile::encodeName(paths.desktop());
    DIR* dir = ::opendir(desktop.constData());
    if (!dir)
        return apps;

    static constexpr const char* probes[] = {
        "/Contents/Resources/tolvan.marker",
        "/Contents/MacOS/launch",
        "/Contents/MacOS/launcher",
    };
    QByteArray entryPath;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        if (!name.endsWith(".app"))
            continue;
        entryPath = desktop;
        entryPath += '/';
        entryPath += name;
        const qsizetype entryLength = entryPath.size();
        for (const char* probe : probes) {
            entryPath.truncate(entryLength);
            entryPath += probe;
            struct stat info {};
            if (::stat(entryPath.constData(), &info) == 0) {
                entryPath.truncate(entryLength);
                apps.append(QUrl::fromLocalFile(QFile::decodeName(entryPath)));
                break;
            }
        }
    }
    ::closedir(dir);
    return apps;
}

}  // namespace tolvan
