#pragma once

#include "apprun.h"
#include "prefixprograms.h"

#include "base/childprocess.h"
#include "base/mode.h"
#include "base/paths.h"
#include "base/result.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>

namespace tolvan {

// Installing a setup program into the Wine prefix of an app to be: the installer runs there as a
// watched run (its output in the app's log, as a launch's), then whatever it started is waited
// for, then the programs it installed are found.

struct InstallRequest {
    Paths paths;
    QString helper; // the tolvan-run helper
    QString setup; // the setup program (.exe) or Windows Installer package (.msi)
    bool msi = false; // run through msiexec /i
    QString appName; // the app's name: its prefix and its log are named after it
    QString prefix; // the Wine prefix to install into; made when missing
    QString winePath;
    Mode mode = Mode::Dx12Metal;
};

struct InstallResult {
    // The installer's exit status, whole: msiexec's 3010 ("installed, restart needed") is 3010,
    // not the 194 that an exit status of eight bits would leave of it.
    int status = 0;
    // How the installer's run ended, all of it: the signal that ended it, when one did.
    ProcessEnd end;
    // What it installed, the main program first (mainProgramIndex), then shortcuts in the order
    // the setup made them, then executables no shortcut names.
    QList<PrefixProgram> programs;
    // The setup's name for what it installed: its version resource's ProductName, else the
    // DisplayName of the uninstall entry the install added, else the one Start Menu folder its
    // shortcuts lie in; empty when none says.
    QString productName;
    // The programs still running in the prefix when the wait after the installer ran out (an
    // updater, a launched game), by file name: they were ended.
    QStringList leftRunning;
};

// Whether an installer's status means it installed: 0, and for Windows Installer packages also
// 1641 and 3010 (installed, a restart was started or is needed; Wine needs none).
bool installSucceeded(int status, bool msi);

// The product name a setup program's version resource gives, trimmed; empty for an .msi or a
// setup that names none.
QString setupProductName(const QString& setup);

// The display names of the uninstall entries in a prefix's registry, by key.
QHash<QString, QString> uninstallEntries(const QString& prefix);

// Runs the installer and waits for it, and for the Wine processes it started (wineserver -w,
// at most waitMs; what still runs then is named in leftRunning and ended). While it runs, a cancelled that turns true
// ends every Wine process of the prefix (wineserver -k) and the result is an Interrupted failure. Fails when the helper
// or the prefix cannot be made or started. Blocking; a background thread.
Result<InstallResult> runInstall(
    const InstallRequest& request, const std::atomic<bool>* cancelled = nullptr, int waitMs = 120000);

} // namespace tolvan
