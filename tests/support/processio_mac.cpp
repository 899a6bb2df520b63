// macOS: proc_pid_rusage(RUSAGE_INFO_V2) counts ri_diskio_bytesread, reads that reached the disk
// only; a file in the page cache reads as nothing. No count of bytes passed to read() exists.

#include "processio.h"

#include <QProcess>

#include <cerrno>

#include <signal.h>

namespace tolvan::test {

std::optional<qint64> bytesReadSoFar()
{
    return std::nullopt;
}

// A process that has ended and waits to be reaped still answers kill(); macOS tells that apart
// only through libproc, which these tests do not need.
bool processIsRunning(const QByteArray& pid)
{
    bool number = false;
    const qint64 id = pid.trimmed().toLongLong(&number);
    return number && id > 0 && (::kill(pid_t(id), 0) == 0 || errno == EPERM);
}

QStringList processesWhoseCommandHolds(const QByteArray& text)
{
    QProcess ps;
    ps.start(QStringLiteral("/bin/ps"), { QStringLiteral("-axo"), QStringLiteral("pid=,command=") });
    ps.waitForFinished(10000);
    QStringList found;
    for (const QByteArray& line : ps.readAllStandardOutput().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        const qsizetype space = trimmed.indexOf(' ');
        if (space > 0 && trimmed.mid(space + 1).contains(text) && !trimmed.mid(space + 1).startsWith("/bin/ps"))
            found << QString::fromLatin1(trimmed.left(space));
    }
    return found;
}

} // namespace tolvan::test
