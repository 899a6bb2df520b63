// macOS: proc_pid_rusage(RUSAGE_INFO_V2) counts ri_diskio_bytesread, reads that reached the disk
// only; a file in the page cache reads as nothing. No count of bytes passed to read() exists.

#include "processio.h"

namespace tolvan::test {

std::optional<qint64> bytesReadSoFar()
{
    return std::nullopt;
}

} // namespace tolvan::test
