#include "packermodel.h"

#include "core/programcheck.h"

#include "base/paths.h"
#include "library/appremoval.h"
#include "library/prefixprograms.h"
#include "packer/programfolder.h"

#include <QThread>

namespace tolvan {

PackerModel::PackerModel(Services services, QObject* parent)
    : QObject(parent)
    , m_useCases(std::move(services))
{
    for (UseCase* useCase : m_useCases.reporting()) {
        // A late word of a use case gives way to whatever the status line shows now.
        useCase->setShownOperation([this] { return m_shownOperation; });
        connect(useCase, &UseCase::reported, this,
            [this](const Outcome& outcome, quint64 operation) { show(outcome, operation); });
        connect(useCase, &UseCase::stateChanged, this, &PackerModel::mirrorUseCases);
    }
    // The name, the mode and the choices of this moment, read when a pack starts.
    m_packing.setTerms([this] {
        return PackTerms { m_appName, packingMode(m_mode), m_resetsSettings, m_writesMenuEntries };
    });
    connect(&m_packing, &Packing::packed, this, &PackerModel::packed);
    connect(&m_installing, &Installing::installEnded, this, &PackerModel::installEnded);
    connect(&m_steam, &SteamSetup::steamInstallEnded, this, &PackerModel::steamInstallEnded);
    connect(&m_runWatch, &RunWatch::runChanged, this, &PackerModel::runChanged);
    connect(&m_packing, &Packing::packed, this, &PackerModel::appsChanged);

    connect(m_library, &AppLibrary::desktopChanged, this, &PackerModel::appsChanged);
    connect(m_library, &AppLibrary::reported, this, [this](const Outcome& outcome) { report(outcome); });
    connect(m_library, &AppLibrary::removed, this, [this](const QString& bundlePath) {
        // A run of a removed app is no longer the Library's to show.
        m_runWatch.forget(bundlePath);
        emit removed(bundlePath);
        emit appsChanged();
    });
}

void PackerModel::mirrorUseCases()
{
    setDownloadProgress(m_provisioning.downloadProgress());
    setBusy(m_provisioning.isBusy());
    assign(m_isPacking, m_packing.isPacking(), ModelChange::Work);
    setPackProgress(m_packing.packProgress());
    assign(m_packNote, m_packing.packNote(), ModelChange::Status);
    assign(m_isInstalling, m_installing.isInstalling(), ModelChange::Work);
    assign(m_isSetupRunning, m_installing.isSetupRunning(), ModelChange::Work);
}

PackerModel::~PackerModel()
{
    // The use cases outlive the rest of this model, and a pack job stopped by its destructor
    // may still report: nothing of it reaches a model half taken down.
    for (UseCase* useCase : m_useCases.reporting())
        disconnect(useCase, nullptr, this, nullptr);
    disconnect(m_library, nullptr, this, nullptr);
    // Every job ends before the use cases it reports to: a download's processes are ended and
    // its files removed, an install stopped as Stop stops it, a removal or settings change
    // finished. A posted report of theirs finds nobody and is dropped.
    m_useCases.stopAndWait();
}

bool PackerModel::isWorking() const
{
    return m_useCases.isBusy();
}

void PackerModel::cancelWork()
{
    m_useCases.cancel();
}

template <typename T> void PackerModel::assign(T& member, const T& value, ModelChange what)
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "PackerModel", "properties belong to the main thread");
    if (member == value)
        return;
    member = value;
    emit changed(what);
}

void PackerModel::setExeURL(const QUrl& url)
{
    if (url == m_exeURL)
        return;
    // What was said of the item chosen before says nothing of this one.
    m_packScope = PackScope::Auto;
    m_chosenProgram.clear();
    m_packPlan.reset();
    m_packWarnings.clear();
    m_appNameTyped = false;
    assign(m_exeURL, url, ModelChange::Choice);
    refreshPackPlan();
}

void PackerModel::setPackScope(PackScope scope)
{
    if (scope == m_packScope)
        return;
    assign(m_packScope, scope, ModelChange::Choice);
    refreshPackPlan();
}

void PackerModel::setChosenProgram(const QString& program)
{
    if (program == m_chosenProgram)
        return;
    assign(m_chosenProgram, program, ModelChange::Choice);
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
    // Walking a folder of many files, and following the program's imports, take a moment; the
    // window goes on meanwhile.
    m_packing.previewSoon(chosen, scope, program, [this, request](const PackPreview& preview) {
        if (m_planRequests != request)
            return;
        m_packPlan = preview.plan;
        m_packWarnings = preview.warnings;
        // The name of what was chosen, once the chosen item says it; never over a typed one.
        if (!m_appNameTyped && !preview.suggestedName.isEmpty())
            m_appName = preview.suggestedName;
        emit changed(ModelChange::Choice);
    });
}
void PackerModel::setAppName(const QString& name)
{
    assign(m_appName, name, ModelChange::Choice);
}
void PackerModel::typeAppName(const QString& name)
{
    m_appNameTyped = true;
    assign(m_appName, name, ModelChange::Choice);
}
std::optional<QString> PackerModel::replaceQuestion() const
{
    if (m_exeURL.isEmpty())
        return std::nullopt;
    return m_packing.replaceQuestionFor(
        m_appName, withoutTrailingSlash(m_exeURL.toLocalFile()), m_packScope, m_chosenProgram);
}
void PackerModel::setMode(Tab mode)
{
    assign(m_mode, mode, ModelChange::Mode);
}
void PackerModel::setStatus(const QString& status)
{
    report(GeneralOutcome { GeneralOutcome::Kind::Note, status });
}
void PackerModel::setBusy(bool busy)
{
    assign(m_isBusy, busy, ModelChange::Work);
}
void PackerModel::setHoverTab(std::optional<int> tab)
{
    assign(m_hoverTab, tab, ModelChange::Hover);
}
void PackerModel::setHoverDrop(bool hovered)
{
    assign(m_hoverDrop, hovered, ModelChange::Hover);
}
void PackerModel::setHoverBtn(bool hovered)
{
    assign(m_hoverBtn, hovered, ModelChange::Hover);
}

void PackerModel::report(Outcome outcome)
{
    // An outcome of the window's own, or of AppLibrary's: of no operation that may speak later.
    show(std::move(outcome), 0);
}

void PackerModel::show(Outcome outcome, quint64 operation)
{
    m_shownOperation = operation;
    m_outcome = std::move(outcome);
    assign(m_status, statusText(m_outcome), ModelChange::Status);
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
    assign(m_downloadProgress, progress, ModelChange::Download);
}

void PackerModel::stopDownload()
{
    m_provisioning.stopDownload();
}

QList<QUrl> PackerModel::myApps() const
{
    return m_library->myApps();
}

void PackerModel::watchApps()
{
    m_library->watchDesktop();
}

void PackerModel::pack()
{
    // The bundle holds the item chosen now; name and mode are read when it is written.
    m_packing.pack(
        m_exeURL.isEmpty() ? QString() : withoutTrailingSlash(m_exeURL.toLocalFile()), m_packScope, m_chosenProgram);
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

QString PackerModel::launcherNameFor(const QString& bundlePath, const PrefixProgram& program) const
{
    return m_packing.launcherNameFor(bundlePath, program);
}

std::optional<Failure> PackerModel::launcherNameRefusal(const QString& name) const
{
    return m_packing.launcherNameRefusal(name);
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
    return m_provisioning.allWines();
}

void PackerModel::loadAppSettings(const QString& bundlePath, std::function<void(const Result<AppSettings>&)> done)
{
    m_library->loadSettings(bundlePath, std::move(done));
}

void PackerModel::changeSettings(
    const QString& bundlePath, const SettingsChange& change, std::function<void(const Result<LauncherValues>&)> done)
{
    m_library->changeSettings(bundlePath, change, std::move(done));
}

void PackerModel::setPackProgress(std::optional<int> percent)
{
    assign(m_packProgress, percent, ModelChange::Work);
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
    return m_library->runFilesOf(bundlePath);
}

std::optional<AppWine> PackerModel::appWine(const QString& bundlePath) const
{
    return m_library->appWine(bundlePath);
}

void PackerModel::stopApp(const QString& bundlePath)
{
    m_library->stop(bundlePath);
}

void PackerModel::checkApp(const QString& bundlePath, std::function<void(const Result<ProgramCheck>&)> done)
{
    m_library->check(bundlePath, std::move(done));
}

void PackerModel::openWineSettings(const QString& bundlePath)
{
    report(m_library->openWineSettings(bundlePath));
}

std::optional<QString> PackerModel::logToShow(const QString& bundlePath)
{
    const std::expected<QString, LibraryOutcome> log = m_library->logToShow(bundlePath);
    if (!log) {
        report(log.error());
        return std::nullopt;
    }
    return *log;
}

Result<QByteArray> PackerModel::readLog(const QString& log) const
{
    return m_library->readLog(log);
}

void PackerModel::removeApp(const RemovalPlan& plan, Disposal disposal)
{
    m_library->remove(plan, disposal);
}

void PackerModel::adoptApp(const QString& bundlePath)
{
    const Outcome adopted = m_library->adoptNow(bundlePath);
    setMode(Tab::Library);
    emit appsChanged();
    report(adopted);
}

} // namespace tolvan
