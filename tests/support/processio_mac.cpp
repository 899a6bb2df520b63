// macOS: proc_pid_rusage(RUSAGE_INFO_V2) counts ri_diskio_bytesread, reads that reached the disk
// only; a file in the page cache reads as nothing. No count of bytes passed to read() exists.

#include "processio.h"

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

} // namespace tolvan::test
