#pragma once

#include "result.h"

#include <QString>

namespace tolvan {

// Copies source to destination, which must not exist yet, by the fastest means the file system
// offers: a clone (FICLONE) where it can share blocks, else an in-kernel copy
// (copy_file_range), else read and write. Permission bits are kept. A folder is copied with
// everything in it; symbolic links inside it are copied as links. On failure nothing is left at
// destination.
Result<> copyItem(const QString& source, const QString& destination);

}  // namespace tolvan
