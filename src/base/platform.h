#pragma once

#include "pipes.h"

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/types.h>

namespace tolvan::platform {

// The few file and process calls whose best form differs between Linux and macOS. Each is
// implemented once per system, in platform_linux.cpp and platform_mac.cpp, next to the
// documentation it relies on; nothing else in the program calls a system-only interface. All of
// them may be called on any thread. Failures come back as an errno value (0 for success), as
// the callers turn them into their own messages. The pipes, which the Qt-free run helper needs
// too, are in pipes.h.

// Makes destination, which must not exist, a clone of the regular file open as sourceFd: a new
// file that shares the source's blocks until either is written. Returns 0 when the whole file is
// there, with the source's permission bits. Any other value means nothing was made at
// destination and the caller copies instead (ENOTSUP where the file system cannot clone, EXDEV
// across disks).
int cloneNewFile(int sourceFd, const QByteArray& destination);

// What a whole-file copy between two open files may ask of its caller while it runs.
struct CopyHooks {
    std::function<bool()> cancelled; // checked between chunks
    std::function<void(qint64)> copied; // told how many more bytes are in the destination
};
// Copies size bytes from in to out (both at offset 0, out empty) by the fastest means the system
// offers between two open files, without the data passing through this process where it can.
// A file with holes (sparse) keeps them: only its data is copied. Returns 0 with finished true
// when out holds the whole file; 0 with finished false when the caller is to copy the rest (from
// where both offsets now stand) by reading and writing; else the errno of the failure
// (ECANCELED when cancelled).
int copyOpenFile(int in, int out, off_t size, const CopyHooks& hooks, bool& finished);

// The file mode creation mask of this process: what a copy takes off the permission bits, as
// cp does. Linux reads it without changing it; where it can only be read by setting it, the
// placeholder is there for an instant.
mode_t processUmask();

// Flushes what was written to the open file or folder fd to the disk, so that it survives a
// power cut. Returns 0, or the errno of the failure.
int flushToDisk(int fd);

// Whether flushFileSystem() is there: one flush of the whole file system that holds a folder,
// for when flushing thousands of files one by one would cost more than the copy.
bool canFlushFileSystem();
// Flushes every file of the file system that holds folder to the disk and waits for it.
// Returns 0, or the errno of the failure (ENOTSUP where canFlushFileSystem() is false).
int flushFileSystem(const QByteArray& folder);

// Swaps the two existing items at a and b in one step, so that no moment sees either name empty.
// Returns 0 when swapped; ENOTSUP when the system or the file system cannot (the caller then
// renames twice); else the errno of the failure.
int exchangePaths(const QByteArray& a, const QByteArray& b);

// Opens a new file without a name in folder, for reading and writing, so that nothing of it is
// left when the process ends before linkAnonymousFile(); -1 where the system or the file system
// has no such files (the caller then writes under a hidden name of its own).
int openAnonymousFile(const QByteArray& folder);
// Gives the file opened by openAnonymousFile() the name path, which must not exist. Returns 0,
// or the errno of the failure (EEXIST when path exists).
int linkAnonymousFile(int fd, const QByteArray& path);

// Whether the file system holding the folder at path tells "Game" from "game". True when it
// cannot be asked.
bool isCaseSensitive(const QString& path);

} // namespace tolvan::platform
