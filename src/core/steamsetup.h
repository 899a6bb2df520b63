#pragma once

#include "core/usecase.h"

#include "core/services.h"

#include <QString>

#include <functional>

class QTimer;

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

    // Whether Steam has started since the last launchSteam(), as someone waiting for it means it:
    // the launcher app was opened; the Steam command is running (its runner said so through
    // commandStartListener(), or ended); or, for a first install, the installer has put steam.exe
    // into the bottle (the command goes on to start Steam by itself), or the install has ended.
    // None when nothing was started (no Wine, a failed download, an install running already).
    // stateChanged() tells when it changes.
    enum class Start { None, Pending, Started, Failed };
    Start start() const { return m_start; }

    // What the runner of the services calls, on any thread, when a command it was given has got
    // going (or could not be started): only the Steam command's word counts (a Wine download
    // before it runs bash too). Safe to call after this use case is gone.
    std::function<void(bool started)> commandStartListener();

signals:
    // Emitted when a Steam install command started by launchSteam() has ended and its outcome
    // is reported.
    void steamInstallEnded();

private:
    void startSteam(const QString& winePath);
    void finishSteamInstall(OperationId install, const QString& bottleExecutable, const Result<DownloadRecord>& ran);
    void finishLaunch(OperationId launch, const Result<int>& ran);
    void setStart(Start start);
    void watchForSteamExe(const QString& bottleExecutable);

    Services m_services;
    WineProvisioning& m_wine;
    bool m_installRunning = false;
    Start m_start = Start::None;
    QTimer* m_exePoll = nullptr;
};

} // namespace tolvan
