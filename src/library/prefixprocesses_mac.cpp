#include "prefixprocesses.h"

#include "base/fsname.h"

#include <QByteArray>

#include <vector>

#include <sys/sysctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace tolvan {

namespace {

// Calls visit with the id and the first argument of each process of this user whose
// WINEPREFIX is exactly prefix.
template <typename Visit> void forEachProcessIn(const QString& prefix, Visit visit)
{
    const QByteArray wanted = "WINEPREFIX=" + encodeFsName(prefix);
    int listing[] = { CTL_KERN, KERN_PROC, KERN_PROC_UID, int(::getuid()) };
    size_t size = 0;
    if (::sysctl(listing, 4, nullptr, &size, nullptr, 0) != 0)
        return;
    std::vector<kinfo_proc> processes(size / sizeof(kinfo_proc) + 16);
    size = processes.size() * sizeof(kinfo_proc);
    if (::sysctl(listing, 4, processes.data(), &size, nullptr, 0) != 0)
        return;
    processes.resize(size / sizeof(kinfo_proc));
    int argumentMax = 0;
    size_t argumentMaxSize = sizeof argumentMax;
    int maxQuery[] = { CTL_KERN, KERN_ARGMAX };
    if (::sysctl(maxQuery, 2, &argumentMax, &argumentMaxSize, nullptr, 0) != 0 || argumentMax <= 0)
        return;
    for (const kinfo_proc& process : processes) {
        // KERN_PROCARGS2: the argument count, the executable's path, then the arguments and the
        // environment, each ended by a NUL.
        QByteArray buffer(argumentMax, '\0');
        size_t length = size_t(buffer.size());
        int query[] = { CTL_KERN, KERN_PROCARGS2, process.kp_proc.p_pid };
        if (::sysctl(query, 3, buffer.data(), &length, nullptr, 0) != 0 || length <= sizeof(int))
            continue;
        buffer.truncate(qsizetype(length));
        const QList<QByteArray> parts = buffer.mid(sizeof(int)).split('\0');
        if (!parts.contains(wanted))
            continue;
        QByteArray first;
        for (qsizetype i = 1; i < parts.size() && first.isEmpty(); ++i)
            first = parts.at(i);
        visit(qint64(process.kp_proc.p_pid), decodeFsName(first));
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
