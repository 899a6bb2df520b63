#include "packing.h"

#include "core/installing.h"
#include "core/programcheck.h"
#include "core/wineprovisioning.h"

#include "base/background.h"
#include "base/fileops.h"
#include "desktop/menuentry.h"
#include "icons/peicon.h"
#include "library/apprun.h"
#include "library/appsettingsstore.h"
#include "packer/bundle.h"
#include "packer/bundleformat.h"
#include "packer/bundlereader.h"
#include "wine/winediscovery.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tolvan {

namespace {

// The sentence a pack adds about the settings of the app it replaced.
QString packSettingsNote(const PackOperation& operation)
{
    if (!operation.unreadSettings().isEmpty())
        return QStringLiteral("Its earlier settings could not be read (") + operation.unreadSettings()
            + QStringLiteral("), so it has the defaults.");
    if (operation.droppedSettings())
        return QStringLiteral("Its settings went back to the defaults.");
    if (operation.keptSettings().isDefault())
        return {};
    return QStringLiteral("Kept its settings: ") + settingsSummary(operation.keptSettings()) + QLatin1Char('.');
}

// The sentence a pack adds about the links that led out of the folder it packed.
QString packLinksNote(const PackOperation& operation)
{
    QStringList copied;
    QStringList linked;
    for (const PackOperation::LinkOut& link : operation.linksOut())
        (link.copied ? copied : linked) << link.link + QStringLiteral(" (") + link.target + QLatin1Char(')');
    const auto listed = [](QStringList items) {
        items.sort();
        constexpr qsizetype kNamed = 5;
        QString text = items.mid(0, kNamed).join(QStringLiteral(", "));
        if (items.size() > kNamed)
            text += QStringLiteral(" and ") + QString::number(items.size() - kNamed) + QStringLiteral(" more");
        return text;
    };
    QStringList sentences;
    if (!copied.isEmpty())
        sentences << QStringLiteral("Copied in the files that links lead to outside the folder: ") + listed(copied)
                + QLatin1Char('.');
    if (!linked.isEmpty())
        sentences << QStringLiteral("Left as links to folders outside the folder, used where they lie: ")
                + listed(linked) + QLatin1Char('.');
    return sentences.join(QLatin1Char(' '));
}

// The name an app of plan takes unless the user types one: an installer's product (without the
// words that only say it installs), a folder's program's product or file name, a file's name.
QString suggestedNameFor(const PackPlan& plan)
{
    if (plan.setupKind != SetupKind::None)
        return defaultInstallName(plan.chosen);
    if (plan.chosenFolder) {
        if (plan.programPath.isEmpty())
            return suggestedAppName(QFileInfo(plan.chosen).fileName());
        const QString product
            = readPeVersionString(plan.programPath, QStringLiteral("ProductName")).value_or(QString());
        return product.trimmed().isEmpty() ? suggestedAppName(QFileInfo(plan.programPath).fileName())
                                           : product.trimmed();
    }
    return {};
}

} // namespace

std::optional<Failure> packRefusal(const Paths& paths, const PackPlan& plan)
{
    if (plan.refused)
        return plan.refused;
    if (!plan.programPath.isEmpty()) {
        if (std::optional<Failure> why = notAProgram(plan.programPath))
            return why;
    }
    if (!plan.is32Bit || findWine32(paths))
        return std::nullopt;
    return Failure { FailureKind::Refused,
        QFileInfo(plan.programPath).fileName()
            + QStringLiteral(" is a 32-bit program, and no Wine that runs 32-bit programs is installed (")
            + wine32InstallHint() + QLatin1Char(')') };
}

std::optional<QString> replaceQuestion(const Paths& paths, const QString& appName, const PackPlan& plan)
{
    if (plan.programPath.isEmpty())
        return std::nullopt;
    const QString program = QFileInfo(plan.programPath).fileName();
    const QString bundleName = bundleNameFor(appName, program);
    const QString bundle = bundleLocation(paths.home, bundleName).root;
    if (!pathTaken(bundle))
        return std::nullopt;
    const Result<LauncherValues> launcher = readLauncherOf(bundle);
    const QString app = bundleName + QStringLiteral(".app");
    if (!launcher)
        return app + QStringLiteral(" exists, and it is not known what it starts. Replace it?");
    const QString starts = QFileInfo(launcher->executableCopyPath).fileName();
    // Windows names are the same in any letter case.
    if (starts.compare(program, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return app + QStringLiteral(" exists and starts ") + starts + QStringLiteral(". Replace it?");
}

std::optional<Failure> notAProgram(const QString& path)
{
    QFile file(path);
    // A FIFO would block the read; whatever is not a regular file is refused elsewhere.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString name = QFileInfo(path).fileName();
    const QByteArray start = file.read(2);
    if (file.size() == 0)
        return Failure { FailureKind::Refused, name + QStringLiteral(" is empty (0 bytes), so it is no program") };
    if (start != "MZ")
        return Failure { FailureKind::Refused, name + QStringLiteral(" is not a Windows program") };
    return std::nullopt;
}

PackRequest installedProgramRequest(const QString& home, const QString& prefix, const QString& winePath, Mode mode,
    const PrefixProgram& program, const QString& bundleName)
{
    PackRequest request { home, program.path, bundleName, winePath, mode };
    request.installed = PackRequest::Installed { prefix, program.path, program.workingDirectory, program.arguments };
    return request;
}

// What the use case and the thread of one job share. The thread runs the job only if it starts
// before the use case is gone; the destructor stops a job that runs and waits for its end.
struct Packing::Job {
    // What the job reports belongs to it: its late words wait for nobody else's outcome.
    UseCase::OperationId operation = 0;
    std::atomic<bool> cancelled { false };
    std::mutex mutex;
    std::condition_variable ended;
    bool running = false;
    bool abandoned = false; // the use case is gone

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

Packing::Packing(Services services, WineProvisioning& wine, QObject* parent)
    : UseCase(parent)
    , m_services(std::move(services))
    , m_wine(wine)
{
}

Packing::~Packing()
{
    // Under UseCases every job has been joined before this runs, and both waits below return at
    // once. They stay for a Packing whose jobs run on a starter it does not own (a test's queue,
    // a thread of the caller's): nothing else waits for those.
    //
    // A process that quits while a pack runs waits here: the job removes its staging folder, or,
    // once its bundle is in place, the older bundle it replaced.
    if (m_job)
        m_job->stopAndWait();
    // A prefix or a template being made in the background is given up; its Wine processes are
    // ended and its staging folder removed before the process goes, or the next making sweeps
    // what is left.
    m_aheadMaking->stop = true;
    for (int i = 0; i < 500 && m_aheadMaking->running > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void Packing::cancel()
{
    m_pending.clear();
    cancelPack();
    m_aheadMaking->stop = true;
}

void Packing::prepareAheadSoon(
    const QString& winePath, const QString& appName, const QString& bundlePath, const QString& prefix)
{
    if (!m_services.preparePrefixAhead || winePath.isEmpty())
        return;
    const std::shared_ptr<AheadMaking> making = m_aheadMaking;
    m_services.startInBackground(
        [making, prepare = m_services.preparePrefixAhead, post = postWhileAlive(m_services.postToMain), winePath,
            appName, bundlePath, prefix, this] {
            ++making->running;
            if (!making->stop) {
                const AheadResult result = prepare(winePath, appName, bundlePath, prefix, &making->stop);
                if (!making->stop)
                    post([this, winePath, appName, result] { finishAhead(winePath, appName, result); });
            }
            --making->running;
        });
}

std::optional<AheadResult> Packing::prepareAheadNow(const QString& bundle, const AheadCosts& costs,
    const std::function<void()>& making, const std::atomic<bool>* stop) const
{
    const std::optional<AppWine> wine = appWineOf(bundle);
    if (!wine)
        return std::nullopt;
    return makePrefixAhead(m_services.paths, wine->wine, appNameOf(bundle), bundle, wine->prefix, costs, making, stop);
}

void Packing::finishAhead(const QString& winePath, const QString& appName, const AheadResult& result)
{
    // A stop says nothing of the Wine or the disk.
    if (result.templateFailed && result.templateFailed->kind != FailureKind::Interrupted) {
        // Said once a Wine: each new app's pack would fail the same way until it changes.
        if (!m_templateFailureSaid.contains(winePath)) {
            m_templateFailureSaid.insert(winePath);
            report(PrefixOutcome { PrefixOutcome::Kind::WindowsNotPrepared, QString(), *result.templateFailed });
        }
        return;
    }
    if (result.templateFailed)
        return;
    // The template is there now (a Wine mended or changed in place): a later failure is news.
    // What was said needs no taking back: the pack that led to this making has said "Packed" since.
    m_templateFailureSaid.remove(winePath);
    if (result.copyFailed && result.copyFailed->kind != FailureKind::Interrupted)
        report(PrefixOutcome { PrefixOutcome::Kind::WindowsNotPrepared, appName, *result.copyFailed });
}

namespace {

PackPreview previewOf(
    const Paths& paths, const QString& chosen, PackScope scope, const QString& program, PreviewDepth depth)
{
    const bool whole = depth == PreviewDepth::Whole;
    PackPreview preview;
    preview.plan = whole ? planPack(chosen, scope, program, true, paths) : planPack(chosen, scope, program, false);
    if (const std::optional<ProgramCheck> checked = checkBeforePacking(paths, preview.plan))
        preview.warnings = packWarnings(*checked);
    if (whole)
        preview.suggestedName = suggestedNameFor(preview.plan);
    return preview;
}

} // namespace

PackPreview Packing::preview(const QString& chosen, PackScope scope, const QString& program, PreviewDepth depth) const
{
    return previewOf(m_services.paths, chosen, scope, program, depth);
}

void Packing::previewSoon(
    const QString& chosen, PackScope scope, const QString& program, std::function<void(const PackPreview&)> done)
{
    const Paths paths = m_services.paths;
    runInBackground(
        m_services.startInBackground, m_services.postToMain, this,
        [paths, chosen, scope, program] { return previewOf(paths, chosen, scope, program, PreviewDepth::Whole); },
        [done](const PackPreview& preview) {
            if (done)
                done(preview);
        });
}

std::optional<QString> Packing::replaceQuestionFor(
    const QString& appName, const QString& chosen, PackScope scope, const QString& program) const
{
    return replaceQuestion(m_services.paths, appName, planPack(chosen, scope, program, false));
}

std::optional<Failure> Packing::folderRefusal(const QString& folder) const
{
    return folderPlaceRefusal(m_services.paths, folder);
}

QStringList Packing::programChoices(const QString& folder, const Failure& failed) const
{
    // Refusing "/" must not walk it after all.
    if (folderRefusal(folder))
        return {};
    const QStringList programs = programsInFolder(folder);
    const Result<QString> only = onlyProgramOf(programs);
    if (programs.size() > 1 && !only && only.error() == failed)
        return programs;
    return {};
}

void Packing::pack(const QString& chosen, PackScope scope, const QString& program)
{
    if (m_isPacking)
        return;
    if (chosen.isEmpty()) {
        report(PackOutcome { PackOutcome::Kind::NothingChosen });
        return;
    }
    // Only the program's headers are read here; the folder is not measured.
    const PackPlan plan = planPack(chosen, scope, program, false, m_services.paths);
    if (const std::optional<Failure> refused = packRefusal(m_services.paths, plan)) {
        const QString name
            = bundleNameFor(terms().appName, QFileInfo(plan.chosenFolder ? chosen : plan.programPath).fileName());
        report(PackOutcome { PackOutcome::Kind::PackFailed, name, *refused });
        return;
    }
    m_wine.ensureWineThen([this, plan](const QString& winePath) { startPack(plan, winePath); });
}

void Packing::cancelPack()
{
    // A stop is for everything asked for together: the launchers still queued after this one
    // (an install's other programs) are not started either.
    m_pending.clear();
    if (m_job)
        m_job->cancelled = true;
}

void Packing::startPack(const PackPlan& plan, const QString& winePath)
{
    if (m_isPacking)
        return;
    const PackTerms now = terms();
    // A program packed with its folder gives the app its own name, not the folder's.
    const QString named = plan.chosenFolder || plan.programPath.isEmpty() ? plan.chosen : plan.programPath;
    const QString name = bundleNameFor(now.appName, QFileInfo(named).fileName());
    // A chosen folder whose program is not settled goes to the pack as it is: the pack's own
    // checks of the folder come first, then it names the programs to choose from.
    const QString item = plan.item.isEmpty() ? plan.chosen : plan.item;
    const QString chosenWine = m_wine.wineFor(plan.is32Bit, winePath);
    PackRequest request { m_services.paths.home, item, name, chosenWine, now.mode };
    request.resetSettings = now.resetSettings;
    request.program = plan.program;
    runJob(request, name);
}

Result<std::pair<PackRequest, QString>> Packing::launcherRequest(
    const QString& bundlePath, const PrefixProgram& program, const QString& newName) const
{
    // The app's own Wine, prefix and mode, read from its launcher: the programs of one prefix
    // run alike.
    const Result<LauncherValues> values = ourLauncherValues(Bundle(bundlePath).read());
    if (!values)
        return failure(values.error());
    const QString name = newName.isEmpty() ? launcherNameFor(bundlePath, program) : bundleNameFor(newName, QString());
    if (const std::optional<Failure> taken = launcherNameRefusal(name))
        return failure(*taken);
    PackRequest request = installedProgramRequest(
        m_services.paths.home, values->prefixPath, values->winePath, values->mode, program, name);
    // Asked again by the pack under the name's lock: another pack may take the name in between.
    request.newOnly = true;
    return std::pair { request, name };
}

QString Packing::launcherNameFor(const QString& bundlePath, const PrefixProgram& program) const
{
    const QString name = bundleNameFor(appNameOf(bundlePath) + QStringLiteral(" - ") + program.name, QString());
    if (!launcherNameRefusal(name))
        return name;
    for (int number = 2; number < 1000; ++number) {
        const QString numbered = name + QLatin1Char(' ') + QString::number(number);
        if (!launcherNameRefusal(numbered))
            return numbered;
    }
    return name; // refused when used, saying why
}

std::optional<Failure> Packing::launcherNameRefusal(const QString& name) const
{
    // Anything there counts, a link or a file too: the pack would stop at it or replace it.
    const QString bundleName = bundleNameFor(name, QString());
    if (!pathTaken(bundleLocation(m_services.paths.home, bundleName).root))
        return std::nullopt;
    return Failure { FailureKind::Refused,
        tr("%1.app is on the Desktop already: choose another name for the new app").arg(bundleName) };
}

Result<> Packing::addLauncher(const QString& bundlePath, const PrefixProgram& program, const QString& newName)
{
    return addLaunchers(bundlePath, { program }, newName);
}

Result<> Packing::addLaunchers(const QString& bundlePath, const QList<PrefixProgram>& programs)
{
    return addLaunchers(bundlePath, programs, QString());
}

Result<> Packing::addLaunchers(
    const QString& bundlePath, const QList<PrefixProgram>& programs, const QString& firstName)
{
    if (m_isPacking)
        return failure(FailureKind::Refused, QStringLiteral("a pack is running"));
    QList<std::pair<PackRequest, QString>> requests;
    for (const PrefixProgram& program : programs) {
        Result<std::pair<PackRequest, QString>> request
            = launcherRequest(bundlePath, program, requests.isEmpty() ? firstName : QString());
        if (!request)
            return failure(request.error());
        requests << *request;
    }
    packInTurn(requests);
    return {};
}

void Packing::packInTurn(const QList<std::pair<PackRequest, QString>>& requests)
{
    if (requests.isEmpty())
        return;
    m_pending += requests;
    if (m_isPacking)
        return;
    const auto [first, firstName] = m_pending.takeFirst();
    runJob(first, firstName);
}

void Packing::runJob(const PackRequest& request, const QString& name)
{
    auto job = std::make_shared<Job>();
    job->operation = newOperation();
    m_job = job;
    m_isPacking = true;
    m_packProgress = 0;
    emit stateChanged();

    const MainThreadPoster post = postWhileAlive(m_services.postToMain);
    const bool withMenuEntry = terms().withMenuEntry;
    const Paths paths = m_services.paths;
    runInBackground(
        m_services.startInBackground, m_services.postToMain, this,
        [this, job, request, name, post, withMenuEntry, paths]() -> Result<> {
            if (!job->begin())
                return {};
            // Everything below touches this use case only through post, which drops what
            // arrives after it is gone.
            PackOperation operation(request);
            int shown = 0;
            PackControl control;
            control.cancelled = &job->cancelled;
            control.progress = [this, &shown, post](qint64 done, qint64 total) {
                const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
                // One post per percent at most: the main thread has better things to do.
                if (percent == shown)
                    return;
                shown = percent;
                post([this, percent] {
                    if (m_isPacking && m_packProgress)
                        setPackProgress(percent);
                });
            };
            const Result<QString> placed = operation.place(control);
            QString note = packSettingsNote(operation);
            if (const QString links = packLinksNote(operation); !links.isEmpty())
                note += (note.isEmpty() ? QString() : QStringLiteral("\n")) + links;
            post([this, job, placed, name, note] { finishPlacing(job, placed, name, note); });
            // The icon and the menu entry live outside the bundle; a failure there leaves the
            // packed app as good as it is, so it is told but does not undo the pack.
            if (placed) {
                const Result<> installed = installAppDesktopFiles(paths, *placed, name, request.mode, withMenuEntry);
                if (!installed) {
                    const Failure why = installed.error();
                    post([this, why, name, operation = job->operation] { reportMissingExtras(operation, name, why); });
                }
            }
            Result<> olderRemoved;
            if (placed)
                olderRemoved = operation.removeOlder();
            // The new app's prefix, made now from its Wine's template, so that its first start
            // is quick however it is started; an app that shares an installed program's prefix
            // has one already.
            if (placed && !request.installed)
                post([this, wine = request.winePath, name, bundle = *placed,
                         prefix = bundleLocation(request.home, request.bundleName).prefix] {
                    prepareAheadSoon(wine, name, bundle, prefix);
                });
            job->end();
            return olderRemoved;
        },
        [this, job, name](const Result<>& olderRemoved) { finishJob(job, olderRemoved, name); });
}

void Packing::setPackProgress(std::optional<int> percent)
{
    if (m_packProgress == percent)
        return;
    m_packProgress = percent;
    emit stateChanged();
}

void Packing::finishPlacing(
    const std::shared_ptr<Job>& job, const Result<QString>& placed, const QString& bundleName, const QString& note)
{
    if (job != m_job)
        return;
    m_packProgress.reset();
    m_packNote = placed ? note : QString();
    emit stateChanged();
    if (!placed) {
        report(PackOutcome { PackOutcome::Kind::PackFailed, bundleName, placed.error() }, job->operation);
        return;
    }
    report(PackOutcome { PackOutcome::Kind::Packed, bundleName }, job->operation);
    // The stored icon and the menu entry are written by the job itself, right after this.
    emit packed(*placed, bundleName);
}

void Packing::reportMissingExtras(OperationId operation, const QString& bundleName, const Failure& why)
{
    // Said only while "Packed" of this pack is still what the user sees.
    if (isShown(operation))
        report(PackOutcome { PackOutcome::Kind::PackedWithoutExtras, bundleName, why }, operation);
}

void Packing::finishJob(const std::shared_ptr<Job>& job, const Result<>& olderRemoved, const QString& bundleName)
{
    if (job != m_job)
        return;
    m_job.reset();
    // The next pack in turn; the outcome of each says how it went.
    if (!m_pending.isEmpty()) {
        // isPacking stays true throughout, so nobody takes the gap for the end.
        const auto [next, nextName] = m_pending.takeFirst();
        runJob(next, nextName);
        return;
    }
    // Rare (a file that even its owner may not delete): say what is left and where, unless a
    // newer operation has reported since.
    if (!olderRemoved && isShown(job->operation))
        report(PackOutcome { PackOutcome::Kind::PackedOlderLeft, bundleName, olderRemoved.error() }, job->operation);
    m_isPacking = false;
    emit stateChanged();
}

} // namespace tolvan
