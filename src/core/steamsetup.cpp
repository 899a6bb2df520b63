#include "steamsetup.h"

#include "core/wineprovisioning.h"

#include "base/background.h"
#include "base/fileops.h"
#include "steam/steamcommand.h"
#include "wine/prefixtemplate.h"

#include <QDir>

namespace tolvan {

SteamSetup::SteamSetup(Services services, WineProvisioning& wine, QObject* parent)
    : UseCase(parent)
    , m_services(std::move(services))
    , m_wine(wine)
{
}

void SteamSetup::cancel()
{
    if (m_installRunning)
        m_wine.cancel();
}

void SteamSetup::launchSteam()
{
    m_wine.ensureWineThen([this](const QString& winePath) { startSteam(winePath); });
}

void SteamSetup::startSteam(const QString& winePath)
{
    // Two installs at once would share the bottle; the one running will start Steam itself.
    if (m_installRunning)
        return;

    const Paths& paths = m_services.paths;
    for (const QString& app : steamLauncherApps(paths)) {
        if (pathExists(app)) {
            report(Outcome { Outcome::Kind::OpeningSteamApp });
            // The app reports its own trouble; there is nothing to add here.
            (void)m_services.openBundle(app);
            return;
        }
    }

    const QString bottle = steamBottle(paths);
    const QString renderer = rendererDirectory(winePath);
    const QString bottleExecutable = steamExecutableIn(bottle);
    QString executable;
    if (pathExists(bottleExecutable))
        executable = bottleExecutable;
    else if (pathExists(legacySteamExecutable(paths)))
        executable = legacySteamExecutable(paths);

    // Best effort: a cache folder that cannot be made does not stop Steam.
    (void)makeDirectories(bottle + QStringLiteral("/metal_cache"));

    std::shared_ptr<ProcessRunner> runner = m_services.runner;
    if (!executable.isEmpty()) {
        report(Outcome { Outcome::Kind::LaunchingSteam });
        const QString command = steamLaunchCommand(bottle, renderer, winePath, executable);
        // Steam runs for as long as the user likes, outliving the window or the command; the
        // start alone costs a moment, on a background thread.
        m_services.startInBackground([runner, command]() { (void)runner->startBash(command); });
        return;
    }

    report(Outcome { Outcome::Kind::InstallingSteam });
    m_installRunning = true;
    emit stateChanged();
    SteamInstallerSettings installer { m_services.settings.steamInstallerURL, m_services.settings.steamInstallerSHA256,
        m_services.settings.steamDownloadLimits };
    const QString command = steamInstallCommand(bottle, renderer, winePath, installer, hostPlatform());
    const ProcessRunner::DownloadWatch watch = m_wine.watchDownload();
    runInBackground(
        m_services.startInBackground, m_services.postToMain, this,
        [runner, command, watch, bottle, winePath, fromTemplate = bool(m_services.preparePrefix),
            prepare = prefixPreparation(m_services, Outcome { Outcome::Kind::InstallingSteam })] {
            // A new bottle is a copy of the template; one with Steam's leftovers in it is left
            // alone. The empty cache folder alone does not make a bottle old: it is made again
            // in the copy.
            if (fromTemplate && !isMadePrefix(bottle)) {
                (void)QDir(bottle).rmdir(QStringLiteral("metal_cache"));
                prepare(winePath, bottle, watch.stop.get());
                (void)makeDirectories(bottle + QStringLiteral("/metal_cache"));
            }
            const Result<DownloadRecord> ran = runner->runDownload(command, watch);
            return ran ? *ran : DownloadRecord {};
        },
        [this, bottleExecutable](const DownloadRecord& record) { finishSteamInstall(bottleExecutable, record); });
}

void SteamSetup::finishSteamInstall(const QString& bottleExecutable, const DownloadRecord& record)
{
    m_installRunning = false;
    emit stateChanged();
    m_wine.endDownload();
    // Only the install's own outcome is replaced: a newer outcome belongs to a newer operation.
    if (!pathExists(bottleExecutable) && shownOutcome().kind == Outcome::Kind::InstallingSteam) {
        if (record.stopped) {
            report(Outcome { Outcome::Kind::DownloadStopped });
        } else {
            std::optional<Failure> why = downloadFailure(record, m_services.settings.steamDownloadLimits);
            if (!why && record.curlStatus)
                why = Failure { FailureKind::Io, QStringLiteral("the installer put no steam.exe into the bottle") };
            report(Outcome { Outcome::Kind::SteamInstallFailed, QString(), why });
        }
    }
    emit steamInstallEnded();
}

} // namespace tolvan
