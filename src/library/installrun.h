#pragma once

#include "apprun.h"
#include "prefixprograms.h"

#include "base/mode.h"
#include "base/paths.h"
#include "base/result.h"

#include <QString>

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
    int status = 0; // the installer's exit status
    QList<PrefixProgram> programs; // what it installed, shortcuts first
};

// Runs the installer and waits for it, and for the Wine processes it started (wineserver -w,
// at most waitMs). While it runs, a cancelled that turns true ends every Wine process of the
// prefix (wineserver -k) and the result is an Interrupted failure. Fails when the helper or the
// prefix cannot be made or started. Blocking; a background thread.
Result<InstallResult> runInstall(
    const InstallRequest& request, const std::atomic<bool>* cancelled = nullptr, int waitMs = 120000);

} // namespace tolvan
