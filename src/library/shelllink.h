#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvan {

// A Windows shortcut (.lnk, the Shell Link binary format) as far as starting its program needs:
// where it points, with which arguments, from where, with which icon. Read by a reader of our
// own from bytes already in memory, every offset and count checked against them, so a damaged
// or hostile file gives nothing or less, never a read outside the bytes or a loop.
struct ShellLink {
    QString target; // the local path it points to (C:\...), from its link info
    QString name; // its description, when it has one
    QString relativePath; // the target relative to the shortcut, when it has one
    QString workingDirectory;
    QString arguments; // the command line after the program, as written
    QString iconLocation;
    int iconIndex = 0;

    bool operator==(const ShellLink&) const = default;
};

// The shortcut in bytes; nothing when they are not one (wrong header size or class ID, cut
// inside a structure it needs).
std::optional<ShellLink> readShellLink(const QByteArray& bytes);

// The shortcut in the file at path: a regular file, opened without waiting on a FIFO, at most
// maxBytes long (shortcuts are a few KB).
std::optional<ShellLink> readShellLinkFile(const QString& path, qint64 maxBytes = 1 << 20);

// A Windows command line split into words as Windows programs split theirs: white space
// separates, double quotes group, a backslash escapes a quote only, and "" inside quotes is
// one quote.
QStringList splitWindowsCommandLine(const QString& commandLine);

} // namespace tolvan
