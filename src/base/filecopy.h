#pragma once

#include "result.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <functional>

namespace tolvan {

// What a caller can ask of a copy while it runs. Every member may be left empty.
struct CopyControl {
    // Told, on the copying thread, how many more bytes have been copied since it was last told.
    std::function<void(qint64 bytes)> copied;
    // Checked between chunks: once it holds true the copy stops, removes what it made and fails
    // with FailureKind::Interrupted.
    const std::atomic<bool>* cancelled = nullptr;
    // Flush every copied file to the disk (fsync; F_FULLFSYNC on macOS) before the copy counts as
    // done.
    bool durable = false;
    // The symbolic links inside a copied folder that are not copied as they stand, by their path
    // relative to the folder ("bin/foo.dll", bytes as the file system has them): with a text, the
    // copy is a link with that text instead; with an empty one, the copy is the regular file the
    // link leads to (anything else is refused, as an entry of the folder would be).
    QHash<QByteArray, QByteArray> links;
};

// Copies source to destination, which must not exist yet, by the fastest means the file system
// offers: a clone where it can share blocks (FICLONE on Linux, fclonefileat on macOS), else an
// in-kernel copy (copy_file_range on Linux), else read and write; the holes of a sparse file stay
// holes. Permissions are made as cp makes them: the source's read, write and execute bits less
// the process umask, never setuid, setgid or sticky, so a copy of another user's file hands out
// neither their rights nor write access the umask would not give. A folder is copied with
// everything in it; symbolic links inside it are copied as links (see CopyControl::links).
// Anything that is not a regular file, a folder or a link (a FIFO, a socket, a device) is refused
// (FailureKind::Refused) rather than opened, so a copy never hangs on a pipe or reads a device
// for ever. A failure on an entry inside a folder names it, relative to the folder's parent
// ("Game/data/level1.pak: permission denied"). On failure nothing is left at destination.
Result<> copyItem(const QString& source, const QString& destination, const CopyControl& control = {});

// Flushes the file or folder at path to the disk (fsync; F_FULLFSYNC on macOS). Returns 0 or the errno of the failure.
int syncPath(const QString& path);

} // namespace tolvan
