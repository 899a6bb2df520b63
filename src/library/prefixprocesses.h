#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tolvan {

// The Windows programs that run in a Wine prefix now, by file name ("game.exe"), each once, in no
// set order: the processes of this user whose WINEPREFIX is exactly prefix, leaving out Wine's
// own (its server, its loader, and what runs from C:\windows). Blocking; any thread.
QStringList programsRunningIn(const QString& prefix);

// The ids of every process of this user whose WINEPREFIX is exactly prefix, Wine's own among
// them (an .msi's window is msiexec's, which runs from C:\windows). Blocking; any thread.
QList<qint64> processesRunningIn(const QString& prefix);

// The file name of a Wine process's program from its first argument (Wine gives a Windows
// program its Windows path there), or empty for one of Wine's own.
QString windowsProgramName(const QString& firstArgument);

} // namespace tolvan
