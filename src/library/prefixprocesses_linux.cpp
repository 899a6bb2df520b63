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

} // namespace

QStringList programsRunningIn(const QString& prefix)
{
    const QByteArray wanted = "WINEPREFIX=" + encodeFsName(prefix);
    QStringList names;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isProcess = false;
        (void)entry.toUInt(&isProcess);
        const QString folder = QStringLiteral("/proc/") + entry;
        struct stat info { };
        if (!isProcess || ::stat(encodeFsName(folder).constData(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        const QList<QByteArray> environment = readSmallFile(folder + QStringLiteral("/environ")).split('\0');
        if (!environment.contains(wanted))
            continue;
        const QByteArray command = readSmallFile(folder + QStringLiteral("/cmdline"));
        const QString name = windowsProgramName(decodeFsName(command.left(command.indexOf('\0'))));
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    }
    return names;
}

} // namespace tolvan
