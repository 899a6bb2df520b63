#include "applibrary.h"

#include "base/applock.h"
#include "base/background.h"
#include "base/diskusage.h"
#include "base/fileops.h"
#include "base/fsname.h"
#include "core/removalplan.h"
#include "desktop/menuentry.h"
#include "library/desktopwatch.h"
#include "packer/bundle.h"
#include "packer/bundleformat.h"
#include "packer/bundlereader.h"
#include "wine/prefixstate.h"
#include "wine/winediscovery.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <thread>

#include <sys/stat.h>

namespace tolvan {

namespace {

// What tells whether the Desktop's list of names changed: the folder itself and when it was last
// written to. Nothing when it cannot be read.
struct FolderStamp {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 modifiedNs = 0;
    bool operator==(const FolderStamp&) const = default;
};

std::optional<FolderStamp> folderStamp(const QString& folder)
{
    struct stat info { };
    if (::stat(encodeFsName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return FolderStamp { info.st_dev, info.st_ino, qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec };
}

qint64 nowNs()
{
    struct timespec now { };
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// File systems stamp a change with a clock that moves in ticks of a few milliseconds: a change
// made in the same tick as the one before it leaves the folder's time as it was. A read is
// trusted only when the folder's last change is older than this before the read began.
constexpr qint64 kStampTickNs = 50'000'000;

} // namespace

struct AppLibrary::ReadAhead {
    std::atomic<bool> done { false };
    qint64 startedNs = 0;
    std::optional<FolderStamp> stamp;
    QList<QUrl> apps;
};

namespace {

// Holds a count up for as long as a job lives, whether it runs or is dropped unrun.
class CountedJob {
public:
    explicit CountedJob(std::shared_ptr<std::atomic<int>> count)
        : m_count(std::move(count))
    {
        ++*m_count;
    }
    ~CountedJob() { --*m_count; }
    CountedJob(const CountedJob&) = delete;
    CountedJob& operator=(const CountedJob&) = delete;

private:
    std::shared_ptr<std::atomic<int>> m_count;
};

} // namespace

AppLibrary::AppLibrary(Services services, QObject* parent)
    : UseCase(parent)
    , m_services(std::move(services))
{
    if (BackgroundStarter start = m_services.startInBackground) {
        m_services.startInBackground = [start = std::move(start), count = m_jobsRunning](std::function<void()> job) {
            start([counted = std::make_shared<CountedJob>(count), job = std::move(job)] { job(); });
        };
    }
}

QList<QUrl> AppLibrary::myApps()
{
    if (!m_lastSweep.isValid() || m_lastSweep.hasExpired(10'000)) {
        m_lastSweep.start();
        const Paths paths = m_services.paths;
        m_services.startInBackground([paths] { removeStaleMenuEntries(paths); });
    }
    if (const std::shared_ptr<ReadAhead> ahead = std::exchange(m_readAhead, nullptr); ahead
        && ahead->done.load(std::memory_order_acquire) && ahead->stamp
        && ahead->stamp->modifiedNs + kStampTickNs < ahead->startedNs
        && folderStamp(m_services.paths.desktop()) == ahead->stamp)
        return ahead->apps;
    return tolvan::myApps(m_services.paths);
}

void AppLibrary::readAppsAhead(std::function<void(const QList<QUrl>& apps)> ended)
{
    auto ahead = std::make_shared<ReadAhead>();
    m_readAhead = ahead;
    const Paths paths = m_services.paths;
    const MainThreadPoster post = ended ? m_services.postToMain : MainThreadPoster();
    const QPointer<AppLibrary> guard(this);
    m_services.startInBackground([ahead, paths, post, guard, ended = std::move(ended)] {
        // A Desktop changed a moment ago (a pack that just ended) is read once its time can tell
        // a later change from that one; a few tries, as one that keeps changing is read on opening.
        for (int tries = 0; tries < 3; ++tries) {
            ahead->startedNs = nowNs();
            ahead->stamp = folderStamp(paths.desktop());
            if (!ahead->stamp || ahead->stamp->modifiedNs + kStampTickNs < ahead->startedNs)
                break;
            std::this_thread::sleep_for(std::chrono::nanoseconds(kStampTickNs));
        }
        ahead->apps = tolvan::myApps(paths);
        ahead->done.store(true, std::memory_order_release);
        if (post) {
            post([guard, ahead, ended] {
                if (guard)
                    ended(ahead->apps);
            });
        }
    });
}

PackedAppListing AppLibrary::listing() const
{
    return listPackedApps(m_services.paths);
}

void AppLibrary::watchDesktop()
{
    if (m_desktopWatch)
        return;
    auto* watch = new DesktopWatch(m_services.paths, this);
    connect(watch, &DesktopWatch::changed, this, &AppLibrary::desktopChanged);
    m_desktopWatch = watch;
}

QList<PrefixListing> AppLibrary::prefixes(bool unusedOnly) const
{
    const Paths& paths = m_services.paths;
    QDir folder(paths.prefixesDir());
    const QStringList names = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    const QHash<QString, QStringList> users = appsByPrefix(paths);
    QList<PrefixListing> listed;
    for (const QString& name : names) {
        const QString path = folder.filePath(name);
        const QStringList apps = users.value(QDir::cleanPath(path));
        if (unusedOnly && !apps.isEmpty())
            continue;
        const DiskUsage usage = diskUsageOf(path);
        listed.push_back(PrefixListing { name, path, usage.total, usage.alone, apps });
    }
    return listed;
}

std::optional<AppWine> AppLibrary::appWine(const QString& bundlePath) const
{
    if (std::optional<AppWine> own = appWineOf(bundlePath))
        return own;
    const std::optional<QString> wine = findWine(m_services.paths);
    if (!wine)
        return std::nullopt;
    return AppWine { *wine, bundleLocation(m_services.paths.home, appNameOf(bundlePath)).prefix, QString(), QString() };
}

Result<QString> AppLibrary::prefixOf(const QString& bundlePath) const
{
    // Not appWine(): guessing the prefix from the app's name could list, or pack, the programs of
    // another app's prefix.
    const Result<LauncherValues> values = ourLauncherValues(Bundle(bundlePath).read());
    if (!values)
        return failure(values.error());
    return values->prefixPath;
}

Result<QList<PrefixProgram>> AppLibrary::programsOf(const QString& bundlePath) const
{
    const Result<QString> prefix = prefixOf(bundlePath);
    if (!prefix)
        return failure(prefix.error());
    return findPrefixPrograms(*prefix);
}

RunFiles AppLibrary::runFilesOf(const QString& bundlePath) const
{
    return runFiles(m_services.paths, appNameOf(bundlePath));
}

std::expected<QString, LibraryOutcome> AppLibrary::logToShow(const QString& bundlePath, int run) const
{
    const QString name = appNameOf(bundlePath);
    const QStringList logs = runFilesOf(bundlePath).all();
    const QString log = logs.value(run);
    if (run < 0 || run >= kKeptLogs || log.isEmpty())
        return std::unexpected(LibraryOutcome { LibraryOutcome::Kind::NoLog, name });
    // Looked at, not opened: opening a FIFO waits for a writer, and the window would hang in it.
    struct stat info { };
    if (::lstat(encodeFsName(log).constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::unexpected(LibraryOutcome { LibraryOutcome::Kind::NoLog, name });
        return std::unexpected(LibraryOutcome { LibraryOutcome::Kind::ShowLogFailed, name, fileFailure(log, errno) });
    }
    if (S_ISLNK(info.st_mode))
        return std::unexpected(LibraryOutcome { LibraryOutcome::Kind::ShowLogFailed, name,
            Failure { FailureKind::Refused, log + QStringLiteral(" is a symbolic link") } });
    if (!S_ISREG(info.st_mode))
        return std::unexpected(LibraryOutcome { LibraryOutcome::Kind::ShowLogFailed, name,
            Failure { FailureKind::Refused, log + QStringLiteral(" is not a regular file") } });
    return log;
}

BundleInfo AppLibrary::launcherOf(const QString& bundlePath) const
{
    return Bundle(bundlePath).read();
}

bool AppLibrary::hasOwnSettings(const QString& bundlePath) const
{
    return Bundle(bundlePath).read().hasOurLauncher();
}

bool AppLibrary::hasMenuEntry(const QString& bundlePath) const
{
    return tolvan::hasMenuEntry(m_services.paths, bundlePath);
}

bool AppLibrary::wineRunsIn(const QString& prefix) const
{
    return wineServerRunsIn(prefix);
}

bool AppLibrary::canAddLauncher(const QString& bundlePath) const
{
    const BundleInfo bundle = Bundle(bundlePath).read();
    if (!bundle.values)
        return false;
    const QString program = bundle.windowsExecutable();
    return !program.isEmpty() && program.startsWith(bundle.values->prefixPath + QStringLiteral("/drive_c/"));
}

Result<AppSettings> AppLibrary::settingsOf(const QString& bundlePath, bool withPrefix) const
{
    return readAppSettings(bundlePath, withPrefix);
}

Result<QByteArray> AppLibrary::readLog(const QString& log) const
{
    // Logs are capped well below this; a larger file is not one of ours.
    return readRegularFile(log, qint64(256) << 20);
}

RunState AppLibrary::lastRunOf(const QString& bundlePath) const
{
    return readRunState(runFilesOf(bundlePath).state);
}

namespace {

Result<ProgramCheck> checkOfBundle(const Paths& paths, const QString& bundlePath)
{
    const Result<CheckPlace> place = checkPlaceOfBundle(paths, bundlePath);
    if (!place)
        return failure(place.error());
    return checkProgram(*place);
}

} // namespace

Result<ProgramCheck> AppLibrary::checkNow(const QString& bundlePath) const
{
    return checkOfBundle(m_services.paths, bundlePath);
}

void AppLibrary::check(const QString& bundlePath, std::function<void(const Result<ProgramCheck>&)> done)
{
    const Paths paths = m_services.paths;
    runInBackground(
        m_services.startInBackground, m_services.postToMain, this,
        [paths, bundlePath] { return checkOfBundle(paths, bundlePath); },
        [done](const Result<ProgramCheck>& checked) {
            if (done)
                done(checked);
        });
}

void AppLibrary::loadSettings(const QString& bundlePath, std::function<void(const Result<AppSettings>&)> done)
{
    runInBackground(
        m_services.startInBackground, m_services.postToMain, this,
        [bundlePath] { return readAppSettings(bundlePath, true); },
        [done](const Result<AppSettings>& settings) {
            if (done)
                done(settings);
        });
}

namespace {

LibraryOutcome settingsOutcome(const QString& bundlePath, const Result<LauncherValues>& changed)
{
    if (changed)
        return LibraryOutcome { LibraryOutcome::Kind::SettingsChanged, appNameOf(bundlePath) };
    return LibraryOutcome { LibraryOutcome::Kind::SettingsFailed, appNameOf(bundlePath), changed.error() };
}

} // namespace

LibraryOutcome AppLibrary::changeSettingsNow(
    const QString& bundlePath, const SettingsChange& change, LauncherValues* values) const
{
    const Result<LauncherValues> changed
        = changeAppSettings(m_services.paths, bundlePath, change, findWine(m_services.paths));
    if (changed && values)
        *values = *changed;
    return settingsOutcome(bundlePath, changed);
}

void AppLibrary::changeSettings(
    const QString& bundlePath, const SettingsChange& change, std::function<void(const Result<LauncherValues>&)> done)
{
    // Wine is looked for here, before the job: the job then only waits on the prefix.
    const std::optional<QString> found = findWine(m_services.paths);
    const Paths paths = m_services.paths;
    runInBackground(
        m_services.startInBackground, m_services.postToMain, this,
        [paths, bundlePath, change, found] { return changeAppSettings(paths, bundlePath, change, found); },
        [this, bundlePath, done](const Result<LauncherValues>& changed) {
            report(settingsOutcome(bundlePath, changed));
            if (done)
                done(changed);
        });
}

Result<> AppLibrary::adopt(const QString& bundlePath)
{
    const QFileInfo bundle(bundlePath);
    // Not waited for: the window adopts on its own thread, and a pack of the name can take minutes.
    const Result<FileLock> lock = tryLockApp(m_services.paths, bundle.completeBaseName());
    if (!lock)
        return failure(lock.error());
    const bool wasOurs = Bundle(bundlePath).isOurs();
    const Result<> marked = adoptBundle(bundlePath);
    // What an earlier app of the name left behind that cannot be removed shows at worst its
    // stored icon on this one; the adoption itself is what is reported.
    if (!wasOurs && bundle.absolutePath() == m_services.paths.desktop())
        (void)removeAppDesktopFiles(m_services.paths, bundlePath, bundle.completeBaseName());
    return marked;
}

LibraryOutcome AppLibrary::adoptNow(const QString& bundlePath)
{
    const QString fileName = bundlePath.mid(bundlePath.lastIndexOf(QLatin1Char('/')) + 1);
    if (const Result<> adopted = adopt(bundlePath); !adopted)
        return LibraryOutcome { LibraryOutcome::Kind::AdoptFailed, fileName, adopted.error() };
    return LibraryOutcome { LibraryOutcome::Kind::Adopted, fileName };
}

Result<RemovalPlan> AppLibrary::planRemoval(const QString& bundlePath, bool withPrefix) const
{
    return planAppRemoval(m_services.paths, bundlePath, withPrefix);
}

Result<PrefixRemovalPlan> AppLibrary::planPrefixRemoval(const QString& name) const
{
    return tolvan::planPrefixRemoval(m_services.paths, name);
}

Result<> AppLibrary::removePrefixNow(const PrefixRemovalPlan& plan, Disposal disposal) const
{
    return carryOutPrefixRemoval(m_services.paths, plan, disposal);
}

namespace {

LibraryOutcome removalOutcome(const RemovalPlan& plan, const Result<>& gone)
{
    if (gone)
        return LibraryOutcome { LibraryOutcome::Kind::Removed, plan.name };
    return LibraryOutcome { LibraryOutcome::Kind::RemoveFailed, plan.name, gone.error() };
}

} // namespace

LibraryOutcome AppLibrary::removeNow(const RemovalPlan& plan, Disposal disposal) const
{
    return removalOutcome(plan, carryOutRemoval(m_services.paths, plan, disposal));
}

void AppLibrary::remove(const RemovalPlan& plan, Disposal disposal)
{
    if (m_removing.contains(plan.bundle))
        return;
    m_removing.insert(plan.bundle);
    report(LibraryOutcome { LibraryOutcome::Kind::Removing, plan.name });
    const Paths paths = m_services.paths;
    runInBackground(
        m_services.startInBackground, m_services.postToMain, this,
        [paths, plan, disposal] { return carryOutRemoval(paths, plan, disposal); },
        [this, plan](const Result<>& gone) {
            m_removing.remove(plan.bundle);
            report(removalOutcome(plan, gone));
            emit removed(plan.bundle);
        });
}

namespace {

// What wineserver -k's exit status means: it says 1 when no server runs for the prefix, so
// nothing was left to stop.
LibraryOutcome stopOutcome(const QString& name, const QStringList& others, const Result<int>& stopped)
{
    if (!stopped)
        return LibraryOutcome { LibraryOutcome::Kind::AppStopFailed, name, stopped.error() };
    if (*stopped == 0) {
        LibraryOutcome outcome { LibraryOutcome::Kind::AppStopped, name };
        for (const QString& other : others)
            outcome.others.append(appNameOf(other));
        return outcome;
    }
    if (*stopped == 1)
        return LibraryOutcome { LibraryOutcome::Kind::AppNotRunning, name };
    return LibraryOutcome { LibraryOutcome::Kind::AppStopFailed, name,
        Failure { FailureKind::Io, QStringLiteral("wineserver -k ended with status ") + QString::number(*stopped) } };
}

QStringList sharersOf(const Paths& paths, const QString& bundlePath)
{
    const std::optional<AppWine> own = appWineOf(bundlePath);
    if (!own || own->prefix.isEmpty())
        return {};
    const QString prefix = QDir::cleanPath(own->prefix);
    const QString self = QDir::cleanPath(bundlePath);
    QStringList sharers;
    for (const QByteArray& app : listPackedApps(paths).apps) {
        const QString other = decodeFsName(app);
        if (QDir::cleanPath(other) == self)
            continue;
        const std::optional<AppWine> wine = appWineOf(other);
        if (wine && QDir::cleanPath(wine->prefix) == prefix)
            sharers.append(other);
    }
    return sharers;
}

// wineserver -k ends every run in the prefix: each watched one is told first that its end is the
// stop the user asked for.
void markRunsStopped(const Paths& paths, const QString& bundlePath, const QStringList& others)
{
    // Best effort (see markStopped): a run whose mark could not be written is recorded as it
    // ends, which misnames a stop, never loses one.
    (void)markStopped(runFiles(paths, appNameOf(bundlePath)));
    for (const QString& other : others)
        (void)markStopped(runFiles(paths, appNameOf(other)));
}

} // namespace

QStringList AppLibrary::appsSharingPrefix(const QString& bundlePath) const
{
    return sharersOf(m_services.paths, bundlePath);
}

bool AppLibrary::isRunning(const QString& bundlePath) const
{
    return readRunState(runFilesOf(bundlePath).state).kind == RunState::Kind::Running;
}

std::expected<ProgramCall, LibraryOutcome> AppLibrary::stopCallFor(const QString& bundlePath) const
{
    const std::optional<AppWine> wine = appWine(bundlePath);
    if (!wine)
        return std::unexpected(LibraryOutcome { LibraryOutcome::Kind::AppStopFailed, appNameOf(bundlePath),
            Failure { FailureKind::Missing, QStringLiteral("no Wine executable was found") } });
    return stopCall(*wine);
}

LibraryOutcome AppLibrary::stopNow(const QString& bundlePath) const
{
    const std::expected<ProgramCall, LibraryOutcome> call = stopCallFor(bundlePath);
    if (!call)
        return call.error();
    const QStringList others = appsSharingPrefix(bundlePath);
    markRunsStopped(m_services.paths, bundlePath, others);
    return stopOutcome(appNameOf(bundlePath), others, runAndWait(*call));
}

void AppLibrary::stop(const QString& bundlePath)
{
    const std::expected<ProgramCall, LibraryOutcome> call = stopCallFor(bundlePath);
    if (!call) {
        report(call.error());
        return;
    }
    const QString name = appNameOf(bundlePath);
    const Paths paths = m_services.paths;
    struct Stopped {
        QStringList others;
        Result<int> status;
    };
    runInBackground(
        m_services.startInBackground, m_services.postToMain, this,
        [program = *call, paths, bundlePath] {
            const QStringList others = sharersOf(paths, bundlePath);
            markRunsStopped(paths, bundlePath, others);
            return Stopped { others, runAndWait(program) };
        },
        [this, name](const Stopped& stopped) { report(stopOutcome(name, stopped.others, stopped.status)); });
}

LibraryOutcome AppLibrary::openWineSettings(const QString& bundlePath) const
{
    const QString name = appNameOf(bundlePath);
    const std::optional<AppWine> wine = appWine(bundlePath);
    if (!wine)
        return LibraryOutcome { LibraryOutcome::Kind::WineSettingsFailed, name,
            Failure { FailureKind::Missing, QStringLiteral("no Wine executable was found") } };
    const Result<> started = startDetached(winecfgCall(*wine));
    if (!started)
        return LibraryOutcome { LibraryOutcome::Kind::WineSettingsFailed, name, started.error() };
    return LibraryOutcome { LibraryOutcome::Kind::OpeningWineSettings, name };
}

QStringList AppLibrary::appsStarting(const QString& bundlePath, const PrefixProgram& program) const
{
    QStringList starting;
    const QString wanted = QFileInfo(program.path).absoluteFilePath();
    for (const QString& app : QStringList { bundlePath } + appsSharingPrefix(bundlePath)) {
        const Result<LauncherValues> launcher = readLauncherOf(app);
        if (launcher && QFileInfo(launcher->executableCopyPath).absoluteFilePath() == wanted)
            starting << app;
    }
    return starting;
}

} // namespace tolvan
