#include "steamsetup.h"

#include "core/wineprovisioning.h"

#include "base/background.h"
#include "base/fileops.h"
#include "steam/steamcommand.h"
#include "wine/prefixtemplate.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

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
    // An install of an earlier call still runs, and will start Steam itself.
    if (!m_installRunning)
        setStart(Start::None);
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
            report(SteamOutcome { SteamOutcome::Kind::OpeningSteamApp });
            // Once opened, the app reports its own trouble; that it could not be opened is ours.
            if (const Result<> opened = m_services.openBundle(app); !opened) {
                report(SteamOutcome {
                    SteamOutcome::Kind::SteamStartFailed, QFileInfo(app).completeBaseName(), opened.error() });
                setStart(Start::Failed);
                return;
            }
            setStart(Start::Started);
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
        const OperationId launch = newOperation();
        report(SteamOutcome { SteamOutcome::Kind::LaunchingSteam }, launch);
        setStart(Start::Pending);
        const QString command = steamLaunchCommand(bottle, renderer, winePath, executable);
        // Steam runs for as long as the user likes, outliving the window or the command: it is
        // started in a session of its own, and only its start is waited for, on a background
        // thread.
        runInBackground(
            m_services.startInBackground, m_services.postToMain, this,
            [runner, command]() -> Result<int> {
                if (Result<> started = runner->startBash(command); !started)
                    return failure(started.error());
                return 0;
            },
            [this, launch](const Result<int>& ran) { finishLaunch(launch, ran); });
        return;
    }

    const OperationId install = newOperation();
    report(SteamOutcome { SteamOutcome::Kind::InstallingSteam }, install);
    m_installRunning = true;
    setStart(Start::Pending);
    watchForSteamExe(bottleExecutable);
    emit stateChanged();
    SteamInstallerSettings installer { m_services.settings.steamInstallerURL, m_services.settings.steamInstallerSHA256,
        m_services.settings.steamDownloadLimits };
    const QString command = steamInstallCommand(bottle, renderer, winePath, installer, hostPlatform());
    const ProcessRunner::DownloadWatch watch = m_wine.watchDownload();
    runInBackground(
        m_services.startInBackground, m_services.postToMain, this,
        [runner, command, watch, bottle, winePath, fromTemplate = bool(m_services.preparePrefix),
            prepare = prefixPreparation(m_services, SteamOutcome { SteamOutcome::Kind::InstallingSteam }, install)] {
            // A new bottle is a copy of the template; one with Steam's leftovers in it is left
            // alone. The empty cache folder alone does not make a bottle old: it is made again
            // in the copy.
            if (fromTemplate && !isMadePrefix(bottle)) {
                (void)QDir(bottle).rmdir(QStringLiteral("metal_cache"));
                prepare(winePath, bottle, watch.stop.get());
                (void)makeDirectories(bottle + QStringLiteral("/metal_cache"));
            }
            return runner->runDownload(command, watch);
        },
        [this, bottleExecutable, install](
            const Result<DownloadRecord>& ran) { finishSteamInstall(install, bottleExecutable, ran); });
}

void SteamSetup::finishSteamInstall(
    OperationId install, const QString& bottleExecutable, const Result<DownloadRecord>& ran)
{
    m_installRunning = false;
    if (m_exePoll)
        m_exePoll->stop();
    const bool installed = pathExists(bottleExecutable);
    setStart(installed ? Start::Started : Start::Failed);
    emit stateChanged();
    m_wine.endDownload();
    // Only the install's own outcome is replaced: a newer outcome belongs to a newer operation.
    if (!installed && isShown(install)) {
        if (ran && ran->stopped) {
            report(SteamOutcome { SteamOutcome::Kind::DownloadStopped }, install);
        } else {
            // A command that could not be run at all says why itself; one that ran, through its
            // record.
            std::optional<Failure> why = ran ? downloadFailure(*ran, m_services.settings.steamDownloadLimits)
                                             : std::optional<Failure>(ran.error());
            if (!why && ran && ran->curlStatus)
                why = Failure { FailureKind::Io, QStringLiteral("the installer put no steam.exe into the bottle") };
            report(SteamOutcome { SteamOutcome::Kind::SteamInstallFailed, QString(), why }, install);
        }
    }
    emit steamInstallEnded();
}

void SteamSetup::finishLaunch(OperationId launch, const Result<int>& ran)
{
    // Steam's command is under way, or never got going: either way the wait is over.
    if (m_start == Start::Pending)
        setStart(ran ? Start::Started : Start::Failed);
    // Only while the status still tells of this start.
    if (!ran && isShown(launch))
        report(SteamOutcome { SteamOutcome::Kind::SteamStartFailed, QStringLiteral("Steam"), ran.error() }, launch);
}

std::function<void(bool)> SteamSetup::commandStartListener()
{
    const MainThreadPoster post = postWhileAlive(m_services.postToMain);
    return [this, post](bool started) {
        post([this, started] {
            // An install is over when steam.exe is in place, not when its command starts.
            if (m_start == Start::Pending && !m_installRunning)
                setStart(started ? Start::Started : Start::Failed);
        });
    };
}

void SteamSetup::setStart(Start start)
{
    if (m_start == start)
        return;
    m_start = start;
    emit stateChanged();
}

void SteamSetup::watchForSteamExe(const QString& bottleExecutable)
{
    // The installer goes on to start Steam itself: steam.exe in the bottle is the start.
    if (!m_exePoll) {
        m_exePoll = new QTimer(this);
        m_exePoll->setInterval(250);
    }
    m_exePoll->disconnect(this);
    connect(m_exePoll, &QTimer::timeout, this, [this, bottleExecutable] {
        if (pathExists(bottleExecutable)) {
            m_exePoll->stop();
            if (m_start == Start::Pending)
                setStart(Start::Started);
        }
    });
    m_exePoll->start();
}

} // namespace tolvan
