#pragma once

#include "core/outcomebase.h"

#include <QCoreApplication>
#include <QString>

namespace tolvan {

// The kinds of a SteamOutcome.
enum class SteamKind {
    OpeningSteamApp, // a "Steam Tolvan.app" was handed to the system
    LaunchingSteam, // the Steam command from the bottle was started
    InstallingSteam, // the Steam install command runs
    SteamInstallFailed, // the install ended without steam.exe in the bottle; failure says why
    DownloadStopped, // the user stopped the installer's download
    SteamStartFailed, // the app or the command named by name could not be started; failure
                      // says why
};

// What SteamSetup reports: Steam opened, started or installed, or why not.
struct TOLVAN_NODISCARD SteamOutcome : OutcomeBase<SteamKind> {
    Q_DECLARE_TR_FUNCTIONS(tolvan::SteamSetup)

public:
    using OutcomeBase::OutcomeBase;

    bool operator==(const SteamOutcome&) const = default;

    // Whether Steam is not on its way.
    bool failed() const;
    // The status line's text.
    QString text() const;
};

} // namespace tolvan
