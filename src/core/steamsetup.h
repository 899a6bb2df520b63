#pragma once

#include "core/usecase.h"

#include "core/services.h"

#include <QString>

namespace tolvan {

class WineProvisioning;

// Starting Steam Online. Owns whether a Steam install started here still runs; the download of
// its installer is WineProvisioning's download that runs now.
class SteamSetup : public UseCase {
    Q_OBJECT

public:
    SteamSetup(Services services, WineProvisioning& wine, QObject* parent = nullptr);

    // Starts Steam Online and reports: opens a "Steam Tolvan.app" when there is one; otherwise
    // runs Steam from its bottle, installing it first when the bottle has no steam.exe. Needs
    // Wine, so it goes through ensureWineThen. The command is started on a background thread
    // and nobody waits for it; an install is watched, and when it ends without a steam.exe in
    // the bottle an outcome says so (unless another operation reported since). While an install
    // started here still runs, a further call starts nothing and reports nothing.
    void launchSteam();

    // Whether a Steam install command started here is still running.
    bool isSteamInstallRunning() const { return m_installRunning; }
    bool isBusy() const override { return m_installRunning; }
    // Stops the install's download (WineProvisioning's); a Steam started here runs on, and so
    // does an installer past its download.
    void cancel() override;

signals:
    // Emitted when a Steam install command started by launchSteam() has ended and its outcome
    // is reported.
    void steamInstallEnded();

private:
    void startSteam(const QString& winePath);
    void finishSteamInstall(const QString& bottleExecutable, const DownloadRecord& record);

    Services m_services;
    WineProvisioning& m_wine;
    bool m_installRunning = false;
};

} // namespace tolvan
