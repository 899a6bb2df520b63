#include "packermodel.h"

#include "base/bundlelayout.h"
#include "base/fileops.h"
#include "base/fsname.h"
#include "base/paths.h"
#include "desktop/menuentry.h"
#include "icons/peicon.h"
#include "library/appdiscovery.h"
#include "library/appremoval.h"
#include "library/prefixprograms.h"
#include "packer/bundleformat.h"
#include "packer/packoperation.h"
#include "packer/programfolder.h"
#include "packer/setupkind.h"
#include "steam/steamcommand.h"
#include "wine/provisioning.h"
#include "wine/winediscovery.h"

#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <sys/stat.h>

namespace tolvan {

namespace {

// The sentence a pack adds about the settings of the app it replaced.
QString packSettingsNote(const PackOperation& operation)
{
    if (operation.droppedSettings())
        return QStringLiteral("Its settings went back to the defaults.");
    if (operation.keptSettings().isDefault())
        return {};
    return QStringLiteral("Kept its settings: ") + settingsSummary(operation.keptSettings()) + QLatin1Char('.');
}

} // namespace

PackerModel::PackerModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

// What the model and the thread of one pack job share. The thread runs the job only if it starts
// before the model is gone; the model's destructor stops a job that runs and waits for its end.
struct PackerModel::PackJob {
    std::atomic<bool> cancelled { false };
    std::mutex mutex;
    std::condition_variable ended;
    bool running = false;
    bool abandoned = false; // the model is gone

    // Called on the job's thread when it starts; false when the job must not run at all.
    bool begin()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (abandoned)
            return false;
        running = true;
        return true;
    }
    void end()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        running = false;
        ended.notify_all();
    }
    void stopAndWait()
    {
        cancelled = true;
        std::unique_lock<std::mutex> lock(mutex);
        abandoned = true;
        ended.wait(lock, [this] { return !running; });
    }
};

PackerModel::~PackerModel()
{
    // A process that quits while a pack runs waits here: the job removes its staging folder, or,
    // once its bundle is in place, the older bundle it replaced.
    if (m_packJob)
        m_packJob->stopAndWait();
}

template <typename T> void PackerModel::assign(T& member, const T& value)
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "PackerModel", "properties belong to the main thread");
    if (member == value)
        return;
    member = value;
    emit changed();
}

void PackerModel::setExeURL(const QUrl& url)
{
    if (url == m_exeURL)
        return;
    // What was said of the item chosen before says nothing of this one.
    m_packScope = PackScope::Auto;
    m_chosenProgram.clear();
    m_packPlan.reset();
    assign(m_exeURL, url);
    refreshPackPlan();
}

void PackerModel::setPackScope(PackScope scope)
{
    if (scope == m_packScope)
        return;
    assign(m_packScope, scope);
    refreshPackPlan();
}

void PackerModel::setChosenProgram(const QString& program)
{
    if (program == m_chosenProgram)
        return;
    assign(m_chosenProgram, program);
    refreshPackPlan();
}

// Switching off also goes through the refresh, which raises the request number there and so
// discards a plan still being worked out.
void PackerModel::setShowsPackPlan(bool shows)
{
    m_showsPackPlan = shows;
    refreshPackPlan();
}

std::optional<Failure> PackerModel::refusalOf(const PackPlan& plan) const
{
    if (!plan.is32Bit || findWine32(m_services.paths))
        return std::nullopt;
    return Failure { FailureKind::Refused,
        QFileInfo(plan.programPath).fileName()
            + QStringLiteral(" is a 32-bit program, and no Wine that runs 32-bit programs is installed (")
            + wine32InstallHint() + QLatin1Char(')') };
}

void PackerModel::refreshPackPlan()
{
    const quint64 request = ++m_planRequests;
    if (!m_showsPackPlan || m_exeURL.isEmpty())
        return;
    const QString chosen = withoutTrailingSlash(m_exeURL.toLocalFile());
    const PackScope scope = m_packScope;
    const QString program = m_chosenProgram;
    const MainThreadPoster postToMain = m_services.postToMain;
    QPointer<PackerModel> self(this);
    // Walking a folder of many files takes a moment; the window goes on meanwhile.
    m_services.startInBackground([=] {
        const PackPlan plan = planPack(chosen, scope, program);
        postToMain([self, request, plan] {
            if (!self || self->m_planRequests != request)
                return;
            self->m_packPlan = plan;
            emit self->changed();
        });
    });
}
void PackerModel::setAppName(const QString& name)
{
    assign(m_appName, name);
}
void PackerModel::setMode(Mode mode)
{
    assign(m_mode, mode);
}
void PackerModel::setStatus(const QString& status)
{
    report(Outcome { Outcome::Kind::Note, status });
}
void PackerModel::setBusy(bool busy)
{
    assign(m_isBusy, busy);
}
void PackerModel::setHoverTab(std::optional<int> tab)
{
    assign(m_hoverTab, tab);
}
void PackerModel::setHoverDrop(bool hovered)
{
    assign(m_hoverDrop, hovered);
}
void PackerModel::setHoverBtn(bool hovered)
{
    assign(m_hoverBtn, hovered);
}

void PackerModel::report(Outcome outcome)
{
    m_outcome = std::move(outcome);
    assign(m_status, statusText(m_outcome));
}

std::optional<QString> PackerModel::findWine() const
{
    return tolvan::findWine(m_services.paths);
}

void PackerModel::ensureWineThen(std::function<void(const QString& winePath)> continuation)
{
    if (const std::optional<QString> wine = findWine()) {
        continuation(*wine);
        return;
    }
    // Tested and set in one step on the main thread, so no second download can slip in.
    if (m_isBusy)
        return;
    const Settings& settings = m_services.settings;
    if (!settings.canDownloadWine()) {
        report(Outcome { Outcome::Kind::NoWine });
        return;
    }
    setBusy(true);
    report(Outcome { Outcome::Kind::DownloadingWine });

    const QString supportDir = m_services.paths.supportDir();
    const QString command = wineDownloadCommand(WineDownloadSettings { settings.wineIndexURL, settings.wineFallbackURL,
                                                    settings.wineArchiveSHA256, settings.wineDownloadLimits },
        supportDir, hostPlatform());
    std::shared_ptr<ProcessRunner> runner = m_services.runner;
    MainThreadPoster postToMain = m_services.postToMain;
    QPointer<PackerModel> self(this);
    const ProcessRunner::DownloadWatch watch = watchDownload(++m_download);
    m_services.startInBackground([supportDir, command, runner, postToMain, self, continuation, watch]() {
        // Best effort: without the folder the unpack fails, and discovery reports it.
        (void)makeDirectories(supportDir);
        // The outcome is what discovery finds afterwards; the record only says why it failed.
        const Result<DownloadRecord> ran = runner->runDownload(command, watch);
        DownloadRecord record = ran ? *ran : DownloadRecord {};
        postToMain([self, continuation, record]() {
            if (self)
                self->finishWineDownload(continuation, record);
        });
    });
}

ProcessRunner::DownloadWatch PackerModel::watchDownload(quint64 download)
{
    m_downloadStop = std::make_shared<std::atomic<bool>>(false);
    setDownloadProgress(DownloadProgress {});
    const MainThreadPoster postToMain = m_services.postToMain;
    QPointer<PackerModel> self(this);
    ProcessRunner::DownloadWatch watch;
    watch.stop = m_downloadStop;
    watch.progress = [postToMain, self, download](const DownloadProgress& progress) {
        postToMain([self, download, progress] {
            if (self && self->m_download == download && self->m_downloadProgress)
                self->setDownloadProgress(progress);
        });
    };
    // From here on the command installs rather than downloads (Steam), or has ended.
    watch.channelClosed = [postToMain, self, download] {
        postToMain([self, download] {
            if (self && self->m_download == download)
                self->setDownloadProgress(std::nullopt);
        });
    };
    return watch;
}

void PackerModel::setDownloadProgress(std::optional<DownloadProgress> progress)
{
    assign(m_downloadProgress, progress);
}

void PackerModel::stopDownload()
{
    if (m_downloadStop && m_downloadProgress)
        *m_downloadStop = true;
}

void PackerModel::finishWineDownload(
    const std::function<void(const QString& winePath)>& continuation, const DownloadRecord& record)
{
    setDownloadProgress(std::nullopt);
    m_downloadStop.reset();
    setBusy(false);
    if (const std::optional<QString> wine = findWine()) {
        report(Outcome { Outcome::Kind::WineInstalled });
        continuation(*wine);
    } else if (record.stopped) {
        report(Outcome { Outcome::Kind::DownloadStopped });
    } else {
        std::optional<Failure> why = downloadFailure(record, m_services.settings.wineDownloadLimits);
        if (!why && record.curlStatus)
            why = Failure { FailureKind::Io,
                QStringLiteral("the archive held no Wine runtime that could be unpacked") };
        report(Outcome { Outcome::Kind::WineDownloadFailed, QString(), why });
    }
}

QList<QUrl> PackerModel::myApps() const
{
    // Entries whose bundle is gone are swept as the Library scans, but at most once in a while
    // and off the main thread: the Library rescans on every hover.
    if (!m_lastSweep.isValid() || m_lastSweep.hasExpired(10'000)) {
        m_lastSweep.start();
        const Paths paths = m_services.paths;
        m_services.startInBackground([paths] { removeStaleMenuEntries(paths); });
    }
    return tolvan::myApps(m_services.paths);
}

void PackerModel::pack()
{
    if (m_isPacking)
        return;
    if (m_exeURL.isEmpty()) {
        report(Outcome { Outcome::Kind::NothingChosen });
        return;
    }
    // The bundle holds the executable chosen now; name and mode are read when it is written.
    // What it takes is decided now too: only the program's headers are read, the folder is not
    // measured.
    const QString chosen = withoutTrailingSlash(m_exeURL.toLocalFile());
    const PackPlan plan = planPack(chosen, m_packScope, m_chosenProgram, false);
    if (plan.is32Bit && !findWine32(m_services.paths)) {
        const QString name
            = bundleNameFor(m_appName, QFileInfo(plan.chosenFolder ? chosen : plan.programPath).fileName());
        report(Outcome { Outcome::Kind::PackFailed, name,
            Failure { FailureKind::Refused,
                QFileInfo(plan.programPath).fileName()
                    + QStringLiteral(" is a 32-bit program, and no Wine that runs 32-bit programs is "
                                     "installed (")
                    + wine32InstallHint() + QLatin1Char(')') } });
        return;
    }
    ensureWineThen([this, plan](const QString& winePath) { startPack(plan, winePath); });
}

void PackerModel::cancelPack()
{
    // A stop is for everything asked for together: the launchers still queued after this one
    // (an install's other programs) are not started either.
    m_pendingPacks.clear();
    if (m_packJob)
        m_packJob->cancelled = true;
}

void PackerModel::startPack(const PackPlan& plan, const QString& winePath)
{
    if (m_isPacking)
        return;
    // The name and the mode are those of this moment, the executable that of the click. A
    // program packed with its folder gives the app its own name, not the folder's.
    const QString named = plan.chosenFolder || plan.programPath.isEmpty() ? plan.chosen : plan.programPath;
    const QString name = bundleNameFor(m_appName, QFileInfo(named).fileName());
    // A chosen folder whose program is not settled goes to the pack as it is: the pack's own
    // checks of the folder come first, then it names the programs to choose from.
    const QString item = plan.item.isEmpty() ? plan.chosen : plan.item;
    const QString chosenWine = plan.is32Bit ? findWine32(m_services.paths).value_or(winePath) : winePath;
    PackRequest request { m_services.paths.home, item, name, chosenWine, m_mode };
    request.resetSettings = m_resetsSettings;
    request.program = plan.program;
    runPackJob(request, name);
}

Result<> PackerModel::addLauncher(const QString& bundlePath, const PrefixProgram& program, const QString& newName)
{
    if (m_isPacking)
        return failure(FailureKind::Refused, QStringLiteral("a pack is running"));
    const std::optional<AppWine> wine = appWineOf(bundlePath);
    if (!wine)
        return failure(FailureKind::Refused,
            QStringLiteral("its launcher was not written by TolvanPacker, so its Wine prefix is not known"));
    // The app's own mode, read from its launcher: the programs of one prefix run alike.
    const QByteArray launcher
        = readFileBelow(bundlePath, QString::fromLatin1(kLauncherInBundle), 64 * 1024).value_or(QByteArray());
    const Mode mode = parseLauncherScript(launcher).value_or(LauncherValues {}).mode;
    const QString name = bundleNameFor(
        newName.isEmpty() ? appNameOf(bundlePath) + QStringLiteral(" - ") + program.name : newName, QString());
    PackRequest request { m_services.paths.home, program.path, name, wine->wine, mode };
    request.installed
        = PackRequest::Installed { wine->prefix, program.path, program.workingDirectory, program.arguments };
    m_pendingPacks.append({ request, name });
    const auto [first, firstName] = m_pendingPacks.takeFirst();
    runPackJob(first, firstName);
    return {};
}

Result<> PackerModel::addLaunchers(const QString& bundlePath, const QList<PrefixProgram>& programs)
{
    if (m_isPacking)
        return failure(FailureKind::Refused, QStringLiteral("a pack is running"));
    for (qsizetype i = 1; i < programs.size(); ++i) {
        const std::optional<AppWine> wine = appWineOf(bundlePath);
        if (!wine)
            break;
        const QByteArray launcher
            = readFileBelow(bundlePath, QString::fromLatin1(kLauncherInBundle), 64 * 1024).value_or(QByteArray());
        const PrefixProgram& program = programs.at(i);
        const QString name = bundleNameFor(appNameOf(bundlePath) + QStringLiteral(" - ") + program.name, QString());
        PackRequest request { m_services.paths.home, program.path, name, wine->wine,
            parseLauncherScript(launcher).value_or(LauncherValues {}).mode };
        request.installed
            = PackRequest::Installed { wine->prefix, program.path, program.workingDirectory, program.arguments };
        m_pendingPacks.append({ request, name });
    }
    if (programs.isEmpty())
        return {};
    // The first starts now; the others follow it (see finishPackJob).
    const QList<std::pair<PackRequest, QString>> queued = m_pendingPacks;
    m_pendingPacks.clear();
    Result<> started = addLauncher(bundlePath, programs.first());
    if (!started)
        return started;
    m_pendingPacks += queued;
    return {};
}

void PackerModel::installSetup(const QString& setupPath, const InstallSelection& selection)
{
    if (m_isInstalling || m_isPacking)
        return;
    const QString setup = withoutTrailingSlash(setupPath);
    const QString name = bundleNameFor(m_appName, QFileInfo(setup).fileName());
    const bool msi = setupKindOf(setup) == SetupKind::Msi;
    if (!QFileInfo(setup).isFile()) {
        report(Outcome { Outcome::Kind::InstallFailed, name,
            Failure { FailureKind::Missing, QStringLiteral("the setup program is gone") } });
        return;
    }
    if (!msi) {
        PackPlan plan;
        plan.programPath = setup;
        const std::optional<PeProgram> pe = readPeProgram(setup);
        plan.is32Bit = pe && pe->is32Bit();
        if (const std::optional<Failure> refused = refusalOf(plan)) {
            report(Outcome { Outcome::Kind::InstallFailed, name, *refused });
            return;
        }
    }
    ensureWineThen([this, setup, name, msi, selection](const QString& winePath) {
        if (m_isInstalling || m_isPacking)
            return;
        const std::optional<PeProgram> pe = msi ? std::nullopt : readPeProgram(setup);
        const QString wine = pe && pe->is32Bit() ? findWine32(m_services.paths).value_or(winePath) : winePath;
        InstallRequest request { m_services.paths, Services::runHelper(), setup, msi, name,
            bundleLocation(m_services.paths.home, name).prefix, wine, m_mode };
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        m_installCancelled = cancelled;
        assign(m_isInstalling, true);
        report(Outcome { Outcome::Kind::Installing, name });
        const MainThreadPoster postToMain = m_services.postToMain;
        QPointer<PackerModel> self(this);
        m_services.startInBackground([request, cancelled, postToMain, self, selection, winePath = wine] {
            const Result<InstallResult> result = runInstall(request, cancelled.get());
            postToMain([self, request, winePath, result, selection] {
                if (self)
                    self->finishInstall(request.appName, request.prefix, winePath, result, selection);
            });
        });
    });
}

void PackerModel::cancelInstall()
{
    if (m_installCancelled)
        *m_installCancelled = true;
}

void PackerModel::finishInstall(const QString& name, const QString& prefix, const QString& winePath,
    const Result<InstallResult>& result, const InstallSelection& selection)
{
    m_installCancelled.reset();
    m_installedPrograms.clear();
    m_installedApp.clear();
    // isInstalling turns false only once what follows has started, so that the end of the
    // install is not taken for the end of everything.
    auto ended = qScopeGuard([this] { assign(m_isInstalling, false); });
    const QString kept = QStringLiteral(" (its Wine prefix is kept: ") + prefix + QLatin1Char(')');
    if (!result) {
        Failure why = result.error();
        why.reason += kept;
        report(Outcome { Outcome::Kind::InstallFailed, name, why });
        emit installEnded();
        return;
    }
    m_installedPrograms = result->programs;
    if (result->status != 0 || result->programs.isEmpty()) {
        const QString reason = QStringLiteral("the installer ended with status ") + QString::number(result->status)
            + (result->programs.isEmpty() ? QStringLiteral(" and installed no program") : QString()) + kept;
        report(Outcome { Outcome::Kind::InstallFailed, name,
            Failure { result->status != 0 ? FailureKind::Io : FailureKind::Missing, reason } });
        emit installEnded();
        return;
    }
    QList<PrefixProgram> chosen;
    if (selection.all) {
        for (const PrefixProgram& program : result->programs) {
            if (!program.outside)
                chosen << program;
        }
    } else if (!selection.programs.isEmpty()) {
        for (const QString& wanted : selection.programs) {
            if (const std::optional<PrefixProgram> program = programNamed(result->programs, wanted))
                chosen << *program;
        }
    } else {
        for (const PrefixProgram& program : result->programs) {
            if (!program.outside) {
                chosen << program;
                break;
            }
        }
    }
    if (chosen.isEmpty()) {
        report(Outcome { Outcome::Kind::InstallFailed, name,
            Failure { FailureKind::Missing, QStringLiteral("none of the programs asked for was installed") + kept } });
        emit installEnded();
        return;
    }
    m_installedApp = bundleLocation(m_services.paths.home, name).root;
    emit installEnded();
    for (qsizetype i = 0; i < chosen.size(); ++i) {
        const PrefixProgram& program = chosen.at(i);
        const QString bundleName
            = bundleNameFor(i == 0 ? name : name + QStringLiteral(" - ") + program.name, QString());
        PackRequest request { m_services.paths.home, program.path, bundleName, winePath, m_mode };
        request.installed
            = PackRequest::Installed { prefix, program.path, program.workingDirectory, program.arguments };
        m_pendingPacks.append({ request, bundleName });
    }
    const auto [first, firstName] = m_pendingPacks.takeFirst();
    runPackJob(first, firstName);
}

void PackerModel::runPackJob(const PackRequest& request, const QString& name)
{
    auto job = std::make_shared<PackJob>();
    m_packJob = job;
    assign(m_isPacking, true);
    setPackProgress(0);

    const MainThreadPoster postToMain = m_services.postToMain;
    QPointer<PackerModel> self(this);
    const bool withMenuEntry = m_writesMenuEntries;
    const Paths paths = m_services.paths;
    m_services.startInBackground([job, request, name, postToMain, self, withMenuEntry, paths]() {
        if (!job->begin())
            return;
        PackOperation operation(request);
        int shown = 0;
        PackControl control;
        control.cancelled = &job->cancelled;
        control.progress = [&shown, postToMain, self](qint64 done, qint64 total) {
            const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
            // One post per percent at most: the main thread has better things to do.
            if (percent == shown)
                return;
            shown = percent;
            postToMain([self, percent] {
                if (self && self->m_isPacking && self->m_packProgress)
                    self->setPackProgress(percent);
            });
        };
        const Result<QString> placed = operation.place(control);
        const QString note = packSettingsNote(operation);
        postToMain([self, job, placed, name, note] {
            if (self)
                self->finishPack(job, placed, name, note);
        });
        // The icon and the menu entry live outside the bundle; a failure there leaves the
        // packed app as good as it is, so it is told but does not undo the pack.
        if (placed) {
            const Result<> installed = installAppDesktopFiles(paths, *placed, name, request.mode, withMenuEntry);
            if (!installed) {
                const Failure why = installed.error();
                postToMain([self, why, name] {
                    if (self)
                        self->reportMissingExtras(name, why);
                });
            }
        }
        Result<> olderRemoved;
        if (placed)
            olderRemoved = operation.removeOlder();
        postToMain([self, job, olderRemoved, name] {
            if (self)
                self->finishPackJob(job, olderRemoved, name);
        });
        job->end();
    });
}

QStringList PackerModel::allWines() const
{
    return findAllWines(m_services.paths);
}

void PackerModel::loadAppSettings(const QString& bundlePath, std::function<void(const Result<AppSettings>&)> done)
{
    MainThreadPoster postToMain = m_services.postToMain;
    QPointer<PackerModel> self(this);
    m_services.startInBackground([bundlePath, done, postToMain, self]() {
        const Result<AppSettings> settings = readAppSettings(bundlePath, true);
        postToMain([self, done, settings]() {
            if (self && done)
                done(settings);
        });
    });
}

void PackerModel::changeSettings(
    const QString& bundlePath, const SettingsChange& change, std::function<void(const Result<LauncherValues>&)> done)
{
    const QString name = appNameOf(bundlePath);
    const std::optional<QString> found = findWine();
    MainThreadPoster postToMain = m_services.postToMain;
    QPointer<PackerModel> self(this);
    m_services.startInBackground([bundlePath, change, found, name, done, postToMain, self]() {
        const Result<LauncherValues> changed = changeAppSettings(bundlePath, change, found);
        postToMain([self, done, changed, name]() {
            if (!self)
                return;
            if (changed)
                self->report(Outcome { Outcome::Kind::SettingsChanged, name });
            else
                self->report(Outcome { Outcome::Kind::SettingsFailed, name, changed.error() });
            if (done)
                done(changed);
        });
    });
}

void PackerModel::setPackProgress(std::optional<int> percent)
{
    assign(m_packProgress, percent);
}

void PackerModel::finishPack(const std::shared_ptr<PackJob>& job, const Result<QString>& placed, const QString& bundleName,
                             const QString& note)
{
    if (job != m_packJob)
        return;
    setPackProgress(std::nullopt);
    assign(m_packNote, placed ? note : QString());
    if (!placed) {
        report(Outcome { Outcome::Kind::PackFailed, bundleName, placed.error() });
        return;
    }
    report(Outcome { Outcome::Kind::Packed, bundleName });
    afterPacked(*placed, bundleName);
}

void PackerModel::afterPacked(const QString& bundlePath, const QString& bundleName)
{
    // The place for what a new bundle brings along outside itself (its icon, a menu entry):
    // the bundle is in place and "Packed" has been reported.
    emit packed(bundlePath, bundleName);
}

void PackerModel::reportMissingExtras(const QString& bundleName, const Failure& why)
{
    // Said only while "Packed" for this app is still what the status line shows.
    if (m_outcome.kind == Outcome::Kind::Packed && m_outcome.name == bundleName)
        report(Outcome { Outcome::Kind::PackedWithoutExtras, bundleName, why });
}

void PackerModel::finishPackJob(
    const std::shared_ptr<PackJob>& job, const Result<>& olderRemoved, const QString& bundleName)
{
    if (job != m_packJob)
        return;
    m_packJob.reset();
    // The next launcher an install asked for; the status of each says how it went.
    if (!m_pendingPacks.isEmpty()) {
        // isPacking stays true throughout, so nobody takes the gap for the end.
        const auto [next, nextName] = m_pendingPacks.takeFirst();
        runPackJob(next, nextName);
        return;
    }
    // Rare (a file that even its owner may not delete): say what is left and where, unless a
    // newer operation has reported since.
    if (!olderRemoved
        && (m_outcome.kind == Outcome::Kind::Packed || m_outcome.kind == Outcome::Kind::PackedWithoutExtras)
        && m_outcome.name == bundleName)
        report(Outcome { Outcome::Kind::PackedOlderLeft, bundleName, olderRemoved.error() });
    assign(m_isPacking, false);
}

void PackerModel::launchSteam()
{
    ensureWineThen([this](const QString& winePath) { startSteam(winePath); });
}

void PackerModel::startSteam(const QString& winePath)
{
    // Two installs at once would share the bottle; the one running will start Steam itself.
    if (m_steamInstallRunning)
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
        // Steam runs for as long as the user likes; this thread waits for it so nobody else does.
        m_services.startInBackground([runner, command]() { (void)runner->runBash(command); });
        return;
    }

    report(Outcome { Outcome::Kind::InstallingSteam });
    m_steamInstallRunning = true;
    SteamInstallerSettings installer { m_services.settings.steamInstallerURL, m_services.settings.steamInstallerSHA256,
        m_services.settings.steamDownloadLimits };
    const QString command = steamInstallCommand(bottle, renderer, winePath, installer, hostPlatform());
    MainThreadPoster postToMain = m_services.postToMain;
    QPointer<PackerModel> self(this);
    const ProcessRunner::DownloadWatch watch = watchDownload(++m_download);
    m_services.startInBackground([runner, command, postToMain, self, bottleExecutable, watch]() {
        const Result<DownloadRecord> ran = runner->runDownload(command, watch);
        DownloadRecord record = ran ? *ran : DownloadRecord {};
        postToMain([self, bottleExecutable, record]() {
            if (self)
                self->finishSteamInstall(bottleExecutable, record);
        });
    });
}

void PackerModel::finishSteamInstall(const QString& bottleExecutable, const DownloadRecord& record)
{
    m_steamInstallRunning = false;
    setDownloadProgress(std::nullopt);
    m_downloadStop.reset();
    // Only the install's own outcome is replaced: a newer status belongs to a newer operation.
    if (!pathExists(bottleExecutable) && m_outcome.kind == Outcome::Kind::InstallingSteam) {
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

Result<> PackerModel::openApp(const QUrl& bundle)
{
    const QString path = bundle.toLocalFile();
    const QString name = appNameOf(path);
    if (!m_services.startRun) {
        Result<> opened = m_services.openBundle(path);
        if (!opened)
            report(Outcome { Outcome::Kind::AppStartFailed, name, opened.error() });
        return opened;
    }
    // The helper is started on a background thread: reading the launcher for the log's header
    // and spawning a process cost the press that asked for it milliseconds otherwise.
    const quint64 launch = ++m_launches;
    RunState starting;
    starting.kind = RunState::Kind::Running;
    starting.started = QDateTime::currentDateTimeUtc();
    m_runs.insert(path, TrackedRun { QString(), runFilesOf(path).state, starting.started, starting, launch });
    report(Outcome { Outcome::Kind::AppStarting, name });
    emit runChanged(path);

    const auto startRun = m_services.startRun;
    const MainThreadPoster postToMain = m_services.postToMain;
    QPointer<PackerModel> self(this);
    m_services.startInBackground([startRun, path, launch, postToMain, self]() {
        const Result<StartedRun> run = startRun(path);
        postToMain([self, path, launch, run]() {
            if (run)
                reapSoon(run->helper);
            if (self)
                self->finishStart(path, launch, run);
        });
    });
    return {};
}

void PackerModel::finishStart(const QString& bundlePath, quint64 launch, const Result<StartedRun>& run)
{
    const auto tracked = m_runs.find(bundlePath);
    // A later launch of the same app (or its removal) has taken over the row.
    if (tracked == m_runs.end() || tracked->launch != launch)
        return;
    const QString name = appNameOf(bundlePath);
    if (!run) {
        tracked->state.kind = RunState::Kind::Failed;
        tracked->state.error = run.error().reason;
        tracked->state.ended = QDateTime::currentDateTimeUtc();
        report(Outcome { Outcome::Kind::AppStartFailed, name, run.error() });
        emit runChanged(bundlePath);
        return;
    }
    tracked->runId = run->runId;
    tracked->statePath = run->files.state;
    tracked->state.runId = run->runId;
    watchRuns();
}

std::optional<RunState> PackerModel::runState(const QString& bundlePath) const
{
    const auto found = m_runs.constFind(bundlePath);
    if (found == m_runs.constEnd())
        return std::nullopt;
    return found->state;
}

RunFiles PackerModel::runFilesOf(const QString& bundlePath) const
{
    return runFiles(m_services.paths, appNameOf(bundlePath));
}

void PackerModel::watchRuns()
{
    if (!m_runWatcher) {
        m_runWatcher = new QFileSystemWatcher(this);
        connect(m_runWatcher, &QFileSystemWatcher::directoryChanged, this, [this] { refreshRuns(); });
        m_runPoll = new QTimer(this);
        m_runPoll->setInterval(2000);
        connect(m_runPoll, &QTimer::timeout, this, [this] { refreshRuns(); });
    }
    const QString folder = logsDir(m_services.paths);
    if (!m_runWatcher->directories().contains(folder))
        m_runWatcher->addPath(folder);
    m_runPoll->start();
    // The helper may have written its state before the watch began. Read in the next turn of
    // the loop: the press that started the run is answered first.
    QTimer::singleShot(0, this, [this] { refreshRuns(); });
}

void PackerModel::refreshRuns()
{
    bool anyRunning = false;
    for (auto it = m_runs.begin(); it != m_runs.end(); ++it) {
        const RunState read = readRunState(it->statePath);
        // Until our helper has written, the file is missing or tells of an earlier run; a run
        // started later (from elsewhere) is the app's latest and is shown.
        const bool ours = read.runId == it->runId;
        const bool stale = read.kind == RunState::Kind::None
            || (!ours
                && (!read.started.isValid() || read.started.toSecsSinceEpoch() < it->startedHere.toSecsSinceEpoch()));
        if (stale) {
            anyRunning = anyRunning || it->state.kind == RunState::Kind::Running;
            continue;
        }
        const RunState before = it->state;
        it->state = read;
        anyRunning = anyRunning || read.kind == RunState::Kind::Running;
        // The state made at the start has no pid yet: the helper's first word is news.
        if (read.kind == before.kind && read.runId == before.runId && read.pid == before.pid
            && read.ended == before.ended)
            continue;
        const QString bundle = it.key();
        const QString name = appNameOf(bundle);
        // The status line follows a run of ours while it still speaks of that run; a run that
        // ends badly within a few seconds most likely never got going, and says so whatever
        // the status line held.
        const bool statusIsOurs = m_outcome.name == name
            && (m_outcome.kind == Outcome::Kind::AppStarting || m_outcome.kind == Outcome::Kind::AppRunning);
        const bool quick = read.started.isValid() && read.ended.isValid() && read.started.secsTo(read.ended) <= 10;
        if (ours) {
            switch (read.kind) {
            case RunState::Kind::Running:
                if (statusIsOurs)
                    report(Outcome { Outcome::Kind::AppRunning, name });
                break;
            case RunState::Kind::Exited:
                if (!read.crash.isEmpty() && (quick || statusIsOurs)) {
                    report(Outcome { Outcome::Kind::AppCrashed, name });
                } else if (read.status != 0 && (quick || statusIsOurs)) {
                    Outcome exited { Outcome::Kind::AppExited, name };
                    exited.number = read.status;
                    report(exited);
                } else if (statusIsOurs) {
                    report(Outcome { Outcome::Kind::AppEnded, name });
                }
                break;
            case RunState::Kind::Killed:
                if (quick || statusIsOurs) {
                    Outcome killed { Outcome::Kind::AppKilled, name };
                    killed.number = read.signal;
                    report(killed);
                }
                break;
            case RunState::Kind::Failed:
                report(
                    Outcome { Outcome::Kind::AppStartFailed, name, Failure { FailureKind::NotStarted, read.error } });
                break;
            case RunState::Kind::Lost:
            case RunState::Kind::None:
                break;
            }
        }
        emit runChanged(bundle);
    }
    if (!anyRunning && m_runPoll)
        m_runPoll->stop();
}

std::optional<AppWine> PackerModel::appWine(const QString& bundlePath) const
{
    if (std::optional<AppWine> own = appWineOf(bundlePath))
        return own;
    const std::optional<QString> wine = findWine();
    if (!wine)
        return std::nullopt;
    return AppWine{*wine, bundleLocation(m_services.paths.home, appNameOf(bundlePath)).prefix, QString(), QString()};
}

void PackerModel::stopApp(const QString& bundlePath)
{
    const QString name = appNameOf(bundlePath);
    const std::optional<AppWine> wine = appWine(bundlePath);
    if (!wine) {
        report(Outcome { Outcome::Kind::AppStopFailed, name,
            Failure { FailureKind::Missing, QStringLiteral("no Wine executable was found") } });
        return;
    }
    const ProgramCall call = stopCall(*wine);
    MainThreadPoster postToMain = m_services.postToMain;
    QPointer<PackerModel> self(this);
    // wineserver -k waits for every process of the prefix to go, which can take seconds.
    m_services.startInBackground([call, name, postToMain, self]() {
        const Result<int> stopped = runAndWait(call);
        postToMain([self, stopped, name]() {
            if (!self)
                return;
            if (!stopped)
                self->report(Outcome { Outcome::Kind::AppStopFailed, name, stopped.error() });
            // wineserver -k says 1 when no server runs for the prefix: nothing was left to stop.
            else if (*stopped == 0)
                self->report(Outcome { Outcome::Kind::AppStopped, name });
            else if (*stopped == 1)
                self->report(Outcome { Outcome::Kind::AppNotRunning, name });
            else
                self->report(Outcome { Outcome::Kind::AppStopFailed, name,
                    Failure { FailureKind::Io,
                        QStringLiteral("wineserver -k ended with status ") + QString::number(*stopped) } });
        });
    });
}

void PackerModel::openWineSettings(const QString& bundlePath)
{
    const QString name = appNameOf(bundlePath);
    const std::optional<AppWine> wine = appWine(bundlePath);
    if (!wine) {
        report(Outcome { Outcome::Kind::WineSettingsFailed, name,
            Failure { FailureKind::Missing, QStringLiteral("no Wine executable was found") } });
        return;
    }
    const Result<> started = startDetached(winecfgCall(*wine));
    if (!started)
        report(Outcome { Outcome::Kind::WineSettingsFailed, name, started.error() });
    else
        report(Outcome { Outcome::Kind::OpeningWineSettings, name });
}

std::optional<QString> PackerModel::logToShow(const QString& bundlePath)
{
    const QString name = appNameOf(bundlePath);
    const QString log = runFilesOf(bundlePath).log;
    struct stat info { };
    if (::lstat(encodeFsName(log).constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            report(Outcome { Outcome::Kind::NoLog, name });
        else
            report(Outcome { Outcome::Kind::ShowLogFailed, name, fileFailure(errno) });
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        report(Outcome { Outcome::Kind::ShowLogFailed, name,
            Failure { FailureKind::Refused, log + QStringLiteral(" is not a plain file") } });
        return std::nullopt;
    }
    return log;
}

void PackerModel::removeApp(const RemovalPlan& plan, Disposal disposal)
{
    if (m_removing.contains(plan.bundle))
        return;
    m_removing.insert(plan.bundle);
    report(Outcome { Outcome::Kind::Removing, plan.name });
    const Paths paths = m_services.paths;
    MainThreadPoster postToMain = m_services.postToMain;
    QPointer<PackerModel> self(this);
    // A prefix can hold gigabytes: moving it to a trash on another disk copies all of it.
    m_services.startInBackground([paths, plan, disposal, postToMain, self]() {
        const Result<> gone = carryOutRemoval(paths, plan, disposal);
        postToMain([self, plan, gone]() {
            if (!self)
                return;
            self->m_removing.remove(plan.bundle);
            self->m_runs.remove(plan.bundle);
            if (gone)
                self->report(Outcome { Outcome::Kind::Removed, plan.name });
            else
                self->report(Outcome { Outcome::Kind::RemoveFailed, plan.name, gone.error() });
            emit self->removed(plan.bundle);
        });
    });
}

void PackerModel::adoptApp(const QString& bundlePath)
{
    const QFileInfo bundle(bundlePath);
    const bool wasOurs = QFileInfo::exists(markerPathIn(bundlePath));
    // Best effort: a bundle without Contents/Resources, or on a read-only disk, is still shown.
    (void)adoptBundle(bundlePath);
    // A bundle on the Desktop that becomes ours under the name of one removed earlier must not
    // show that one's stored icon or keep its menu entry; one that was ours already keeps both.
    if (!wasOurs && bundle.absolutePath() == m_services.paths.desktop())
        (void)removeAppDesktopFiles(m_services.paths, bundlePath, bundle.completeBaseName());
    setMode(Mode::Library);
    report(Outcome { Outcome::Kind::Adopted, bundlePath.mid(bundlePath.lastIndexOf(QLatin1Char('/')) + 1) });
}

} // namespace tolvan
