#include "prefixprocesses.h"

#include "base/fsname.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

namespace {

QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(1 << 20);
}

// Calls visit with the id and the first argument of each process of this user whose
// WINEPREFIX is exactly prefix.
template <typename Visit> void forEachProcessIn(const QString& prefix, Visit visit)
{
    const QByteArray wanted = "WINEPREFIX=" + encodeFsName(prefix);
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isProcess = false;
        const qint64 id = entry.toLongLong(&isProcess);
        const QString folder = QStringLiteral("/proc/") + entry;
        struct stat info { };
        if (!isProcess || ::stat(encodeFsName(folder).constData(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        const QList<QByteArray> environment = readSmallFile(folder + QStringLiteral("/environ")).split('\0');
        if (!environment.contains(wanted))
            continue;
        const QByteArray command = readSmallFile(folder + QStringLiteral("/cmdline"));
        visit(id, decodeFsName(command.left(command.indexOf('\0'))));
    }
}

} // namespace

QStringList programsRunningIn(const QString& prefix)
{
    QStringList names;
    forEachProcessIn(prefix, [&](qint64, const QString& firstArgument) {
        const QString name = windowsProgramName(firstArgument);
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    });
    return names;
}

QList<qint64> processesRunningIn(const QString& prefix)
{
    QList<qint64> ids;
    forEachProcessIn(prefix, [&](qint64 id, const QString&) { ids << id; });
    return ids;
}

} // namespace tolvan
