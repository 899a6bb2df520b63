#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvan {

// The programs installed in a Wine prefix: what its shortcuts start (the Start Menu and Desktop
// folders of drive_c) and the executables in drive_c that no shortcut names, leaving out
// uninstallers, setup, update and crash-report helpers and Wine's own programs. Walks are
// bounded and follow no link. Blocking; any thread.

struct PrefixProgram {
    // How `tolvanpack programs` names it and `add` finds it: the shortcut's name, else the
    // executable's file name without ".exe"; made unique within one listing.
    QString name;
    QString path; // the program as a path on this machine
    QString windowsPath; // as Windows names it (C:\...), for people
    QStringList arguments; // a shortcut's arguments, as words
    // Where it starts: the shortcut's working folder when that lies inside the prefix's drive_c,
    // else the program's own folder.
    QString workingDirectory;
    // A shortcut's working folder that lies outside drive_c (the user's Desktop, C:\..\..), as
    // the shortcut names it: the program starts in its own folder instead. Empty otherwise.
    QString workingDirectorySetAside;
    QString iconPath; // a shortcut's icon file on this machine, when it names one
    bool fromShortcut = false;
    // The shortcut's target is not there (a shortcut to a file the setup never installed), or is
    // no regular file (a FIFO): listed so that people see it, never packed.
    bool missing = false;
    // The Start Menu folder that holds the shortcut ("Game" for Programs/Game/Game.lnk), if any.
    QString menuFolder;
    // The target leads out of the prefix (a shortcut to Z:\..., a link out): listed, but used
    // only when picked by name.
    bool outside = false;
};

// The programs of prefix, shortcuts first (in the order the setup made them), then executables
// that no shortcut names. Shortcuts to Wine's own programs (notepad on a manual) and uninstallers
// are left out. With before, only executables not in it count (the files of drive_c before
// an install, from executablesIn()). maxEntries bounds the walk of drive_c.
QList<PrefixProgram> findPrefixPrograms(
    const QString& prefix, const std::optional<QSet<QString>>& before = std::nullopt, int maxEntries = 1000000);

// Every executable (.exe, any letter case) under prefix/drive_c, as paths on this machine.
QSet<QString> executablesIn(const QString& prefix, int maxEntries = 1000000);

// A Windows path as a path on this machine through the prefix's drive letters (C: is
// drive_c, others through dosdevices), matching each part in any letter case as Windows does.
// outside is set when the result lies outside the prefix. Empty for a path that is not a
// drive-letter path.
QString unixPathOf(const QString& prefix, const QString& windowsPath, bool* outside = nullptr);

// Whether the file at path is one of Wine's own programs (builtin or placeholder images carry
// Wine's signature after their DOS header).
bool isWineOwnProgram(const QString& path);

// Which of programs a user would call the main one: the one named as the product (productName,
// the setup's own name for what it installs), else the one named as the Start Menu folder that
// holds it, else the first; never a missing one or one outside the prefix. -1 when none can be.
qsizetype mainProgramIndex(const QList<PrefixProgram>& programs, const QString& productName);

// The program of that name in a listing, if any.
std::optional<PrefixProgram> programNamed(const QList<PrefixProgram>& programs, const QString& name);

} // namespace tolvan
