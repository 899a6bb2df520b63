#pragma once

#include "result.h"

#include <QByteArray>
#include <QString>

namespace tolvan {

// The few file-system questions and steps the core asks in many places, with one meaning each.

// True when anything exists at path (file, folder, device), symbolic links followed: a link to
// nothing does not count.
bool pathExists(const QString& path);

// True when anything is at path itself, a link not followed: a link to nothing counts. What a
// new file or bundle must not be written over.
bool pathTaken(const QString& path);

// mkdir -p: makes path and its missing parents. Returns 0 when path is a folder afterwards, else
// the errno of the failure (ENOTDIR when something other than a folder is in the way).
int makeDirectories(const QString& path);

// rm -rf: removes path and everything in it; a link is removed, not followed. Failures are
// ignored.
void removeTree(const QString& path);

// Removes path and everything in it, first giving its owner write and search permission on every
// folder in it that lacks them (a read-only folder keeps rm -rf from removing what it holds). A
// link is removed, not followed. Returns 0 when nothing is left at path, else the errno of the
// first failure; as much as can be removed is removed all the same.
int removeTreeMakingWritable(const QString& path);

// The whole of the regular file at path, read without following a link at its end and without
// waiting on a named pipe or a device: anything but a regular file, or one larger than limit
// bytes, is refused with a reason in plain words ("is a symbolic link", "is not a regular file",
// "is larger than 64 KiB"). Missing when nothing is there.
Result<QByteArray> readRegularFile(const QString& path, qint64 limit);

// The same for the file at relative (a path of names separated by "/", no "." or "..") inside
// folder, following no symbolic link on the way below folder: what a link inside a bundle points
// at is outside the bundle's say.
Result<QByteArray> readFileBelow(const QString& folder, const QString& relative, qint64 limit);

} // namespace tolvan
