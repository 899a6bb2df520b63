#pragma once

#include "result.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace tolvan {

// Writes data to path in one step: a temporary file in the same folder is filled, given
// permissions less the process umask (as any new file), flushed to the disk, then renamed over path, so a reader (even
// after a power cut) sees the old file or the whole new one. Fails (leaving any old file untouched) when the folder is
// missing, not writable or full. The temporary file (".tolvan-write-XXXXXX") is locked by its writer while it exists.
Result<> writeFileAtomically(const QString& path, const QByteArray& data, mode_t permissions = 0644);

// Removes from folder the temporary files of writes that were cut short (the writer was killed):
// only files named as writeFileAtomically() names them, and only those that no live writer holds.
// Returns how many went.
int sweepAbandonedWrites(const QString& folder);

} // namespace tolvan
