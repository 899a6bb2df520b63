#include "packermodel.h"

#include "base/background.h"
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
#include "wine/winediscovery.h"

#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <cerrno>

#include <sys/stat.h>

namespace tolvan {

PackerModel::PackerModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_provisioning(m_services)
    , m_packing(m_services, m_provisioning)
    , m_installing(m_services, m_provisioning, m_packing)
    , m_runWatch(m_services)
    , m_steam(m_services, m_provisioning)
{
    for (UseCase* useCase : std::initializer_list<UseCase*> { &m_provisioning, &m_packing, &m_installing, &m_runWatch,
             &m_steam }) {
        // A late word of a use case gives way to whatever the status line shows now.
        useCase->setShownOutcome([this] { return m_outcome; });
        connect(useCase, &UseCase::reported, this, [this](const Outcome& outcome) { report(outcome); });
        connect(useCase, &UseCase::stateChanged, this, &PackerModel::mirrorUseCases);
    }
    // The name, the mode and the choices of this moment, read when a pack starts.
    m_packing.setTerms([this] { return PackTerms { m_appName, m_mode, m_resetsSettings, m_writesMenuEntries }; });
    connect(&m_packing, &Packing::packed, this, &PackerModel::packed);
    connect(&m_installing, &Installing::installEnded, this, &PackerModel::installEnded);
    connect(&m_steam, &SteamSetup::steamInstallEnded, this, &PackerModel::steamInstallEnded);
    connect(&m_runWatch, &RunWatch::runChanged, this, &PackerModel::runChanged);
}

void PackerModel::mirrorUseCases()
{
    setDownloadProgress(m_provisioning.downloadProgress());
    setBusy(m_provisioning.isBusy());
    assign(m_isPacking, m_packing.isPacking());
    setPackProgress(m_packing.packProgress());
    assign(m_packNote, m_packing.packNote());
    assign(m_isInstalling, m_installing.isInstalling());
}

PackerModel::~PackerModel() = default;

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

void PackerModel::setShowsPackPlan(bool shows)
{
    m_showsPackPlan = shows;
    refreshPackPlan();
}

std::optional<Failure> PackerModel::refusalOf(const PackPlan& plan) const
{
    return packRefusal(m_services.paths, plan);
}

void PackerModel::refreshPackPlan()
{
    const quint64 request = ++m_planRequests;
    if (!m_showsPackPlan || m_exeURL.isEmpty())
        return;
    const QString chosen = withoutTrailingSlash(m_exeURL.toLocalFile());
    const PackScope scope = m_packScope;
    const QString program = m_chosenProgram;
    // Walking a folder of many files takes a moment; the window goes on meanwhile.
    runInBackground(
        m_services.startInBackground, m_services.postToMain, this,
        [chosen, scope, program] { return planPack(chosen, scope, program); },
        [this, request](const PackPlan& plan) {
            if (m_planRequests != request)
                return;
            m_packPlan = plan;
            emit changed();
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
    return m_provisioning.findWine();
}

void PackerModel::ensureWineThen(std::function<void(const QString& winePath)> continuation)
{
    m_provisioning.ensureWineThen(std::move(continuation));
}

void PackerModel::setDownloadProgress(std::optional<DownloadProgress> progress)
{
    assign(m_downloadProgress, progress);
}

void PackerModel::stopDownload()
{
    m_provisioning.stopDownload();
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
    // The bundle holds the item chosen now; name and mode are read when it is written.
    m_packing.pack(m_exeURL.isEmpty() ? QString() : withoutTrailingSlash(m_exeURL.toLocalFile()), m_packScope,
        m_chosenProgram);
}

void PackerModel::cancelPack()
{
    m_packing.cancelPack();
}

Result<> PackerModel::addLauncher(const QString& bundlePath, const PrefixProgram& program, const QString& newName)
{
    return m_packing.addLauncher(bundlePath, program, newName);
}

Result<> PackerModel::addLaunchers(const QString& bundlePath, const QList<PrefixProgram>& programs)
{
    return m_packing.addLaunchers(bundlePath, programs);
}

void PackerModel::installSetup(const QString& setupPath, const InstallSelection& selection)
{
    m_installing.installSetup(setupPath, selection);
}

void PackerModel::cancelInstall()
{
    m_installing.cancelInstall();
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

void PackerModel::launchSteam()
{
    m_steam.launchSteam();
}

Result<> PackerModel::openApp(const QUrl& bundle)
{
    return m_runWatch.openApp(bundle);
}

std::optional<RunState> PackerModel::runState(const QString& bundlePath) const
{
    return m_runWatch.runState(bundlePath);
}

RunFiles PackerModel::runFilesOf(const QString& bundlePath) const
{
    return runFiles(m_services.paths, appNameOf(bundlePath));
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
            self->m_runWatch.forget(plan.bundle);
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
