#include "installing.h"

#include "core/packing.h"
#include "core/wineprovisioning.h"

#include "base/applock.h"
#include "base/background.h"
#include "base/fileops.h"
#include "base/paths.h"
#include "base/trash.h"
#include "icons/peicon.h"
#include "library/apprun.h"
#include "library/prefixprocesses.h"
#include "packer/bundleformat.h"
#include "packer/setupkind.h"
#include "wine/prefixstate.h"
#include "wine/winediscovery.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>

namespace tolvan {

// Picks by one of three rules, tried in order: everything, the names asked for, or the first
// usable program. A program marked outside is skipped by the first and last rule but can still be
// had by naming it; a missing one is never chosen. Names that match nothing usable go to unknown,
// which may be null when the caller does not care.
QList<PrefixProgram> selectedPrograms(
    const QList<PrefixProgram>& found, const InstallSelection& selection, QStringList* unknown)
{
    QList<PrefixProgram> chosen;
    if (selection.all) {
        for (const PrefixProgram& program : found) {
            if (!program.outside && !program.missing)
                chosen << program;
        }
    } else if (!selection.programs.isEmpty()) {
        for (const QString& wanted : selection.programs) {
            const std::optional<PrefixProgram> program = programNamed(found, wanted);
            if (program && !program->missing)
                chosen << *program;
            else if (unknown)
                *unknown << wanted;
        }
    } else {
        // With no wish given, one program is enough: for a list of a missing A, an outside B, then
        // C and D, the result is C alone.
        for (const PrefixProgram& program : found) {
            if (!program.outside && !program.missing) {
                chosen << program;
                break;
            }
        }
    }
    return chosen;
}

// The main program carries the install's own name and the others are told apart by a suffix: for
// an install "Suite" the main app is named from "Suite" and its program Viewer from "Suite -
// Viewer".
QString installedAppName(const QString& installName, const PrefixProgram& program, bool main)
{
    return bundleNameFor(main ? installName : installName + QStringLiteral(" - ") + program.name, QString());
}

// Prefers the product name the setup itself gives; the file name is used when that is blank.
QString defaultInstallName(const QString& setupPath)
{
    const QString product = setupProductName(setupPath);
    if (!product.trimmed().isEmpty())
        return product;
    const QString stem = suggestedAppName(QFileInfo(setupPath).fileName());
    // Only whole words at either end, so that "Installation Manager" keeps its name.
    static const QRegularExpression setupWords(
        QStringLiteral("^(?:(?:setup|installer|install)(?:[ ._-]+|$))+|(?:[ ._-]*(?:setup|installer|install))+$"),
        QRegularExpression::CaseInsensitiveOption);
    // Both ends are stripped in one pass, so "Setup Foo Installer" gives "Foo". At the front a
    // separator or the end of the name must follow the word; at the back the separator is
    // optional, so "FooSetup" gives "Foo" too.
    QString name = stem;
    name.remove(setupWords);
    name = name.trimmed();
    // A stem made of nothing but such words, like "setup", would leave an empty name, so it is
    // kept whole.
    return name.isEmpty() ? stem : name;
}

// Tells why a file cannot be run as a setup, or nothing when it can be tried. The order matters
// for the message: an unreadable or empty file would also fail the header checks below, but with a
// less helpful reason.
std::optional<Failure> setupRefusal(const QString& setupPath)
{
    const QString file = QFileInfo(setupPath).fileName();
    QFile setup(setupPath);
    if (!setup.open(QIODevice::ReadOnly))
        return Failure { FailureKind::Io,
            file + QStringLiteral(" cannot be read (") + setup.errorString() + QLatin1Char(')') };
    if (setup.size() == 0)
        return Failure { FailureKind::Refused, file + QStringLiteral(" is empty (0 bytes), not a setup program") };
    const bool namedMsi = file.endsWith(QLatin1String(".msi"), Qt::CaseInsensitive);
    // Either the name or the content makes the file count as a package. One named .msi must then
    // have the package header; it does not fall through to the Windows program check, so a renamed
    // .exe is refused here.
    if (namedMsi || setupKindOf(setupPath) == SetupKind::Msi) {
        // A Windows Installer package is an OLE compound file.
        static const QByteArray compound = QByteArray::fromHex("d0cf11e0a1b11ae1");
        // A file shorter than the signature yields fewer bytes, compares unequal and is refused.
        if (setup.read(compound.size()) == compound)
            return std::nullopt;
        return Failure { FailureKind::Refused, file + QStringLiteral(" is not a Windows Installer package") };
    }
    if (!readPeProgram(setupPath))
        return Failure { FailureKind::Refused,
            file + QStringLiteral(" is not a Windows program (it has no Windows program header)") };
    return std::nullopt;
}

bool Installing::isUnknownSetup(const QString& setupPath)
{
    return setupKindOf(setupPath) == SetupKind::None && !setupRefusal(setupPath);
}

namespace {

// The files of drive_c a setup may have put there: all but those of Windows' own folder and of
// the temporary folders, as a walk that follows no link finds them (the profile's folders may
// lead into the home). Bounded: a prefix this large holds what a setup installed.
QSet<QString> setupFilesIn(const QString& prefix, int limit = 200000)
{
    QSet<QString> files;
    // The trailing slash is counted in drive.size(), so the remainder taken below starts without
    // one and can be compared with "windows/" directly.
    const QString drive = prefix + QStringLiteral("/drive_c/");
    QDirIterator walk(
        drive, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    // Files that are filtered out do not count towards the limit, since it is checked against what
    // was collected. A prefix without a drive_c gives an empty set.
    while (walk.hasNext() && files.size() < limit) {
        const QString path = walk.next();
        const QString inside = path.mid(drive.size());
        if (inside.startsWith(QLatin1String("windows/"), Qt::CaseInsensitive)
            || inside.contains(QLatin1String("/AppData/Local/Temp/"), Qt::CaseInsensitive)
            || inside.startsWith(QLatin1String("tolvan-setup/")))
            continue;
        files.insert(path);
    }
    return files;
}

// Whether the setup put anything in a prefix that held filesBefore and entriesBefore: a file
// (Wine's own programs, which Wine adds as it makes a prefix, left out), or an entry among the
// installed programs of Windows. A prefix whose making never finished holds nothing of it.
bool installedAnything(
    const QString& prefix, const QSet<QString>& filesBefore, const QHash<QString, QString>& entriesBefore)
{
    // Files in an unfinished prefix come from its making, so they must not be counted as the
    // setup's work.
    if (isHalfMadePrefix(prefix))
        return false;
    for (const QString& file : setupFilesIn(prefix)) {
        if (filesBefore.contains(file))
            continue;
        // Just .exe and .dll files are tested for being Wine's own; a new file of another kind,
        // say a readme.txt, settles the question at once.
        const bool image = file.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)
            || file.endsWith(QLatin1String(".dll"), Qt::CaseInsensitive);
        if (!image || !isWineOwnProgram(file))
            return true;
    }
    const QHash<QString, QString> entries = uninstallEntries(prefix);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        // Entries are compared by key alone: one that existed before and merely changed its value
        // is not taken as something installed.
        if (!entriesBefore.contains(it.key()))
            return true;
    }
    return false;
}

// Hidden and system entries count as content, so a folder holding just a dot file or a dangling
// link is not empty and will not be treated as a prefix this install made.
bool isMissingOrEmpty(const QString& folder)
{
    return !pathExists(folder)
        || QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

Installing::Installing(Services services, WineProvisioning& wine, Packing& packing, QObject* parent)
    : UseCase(parent)
    , m_services(std::move(services))
    , m_wine(wine)
    , m_packing(packing)
{
}

namespace {

bool is32BitProgram(const QString& path)
{
    const std::optional<PeProgram> pe = readPeProgram(path);
    return pe && pe->is32Bit();
}

// Why a 32-bit program the install brought is not packed.
QString no32BitWine()
{
    return QStringLiteral("a 32-bit program, and no Wine that runs 32-bit programs is installed: ")
        + wine32InstallHint();
}

// Why setup cannot be installed at all, said before a prefix is made or Wine runs: it is gone,
// it is no setup, or it is a program that cannot run here.
std::optional<Failure> installRefusal(const Paths& paths, const QString& setup, bool msi)
{
    if (!QFileInfo(setup).isFile())
        return Failure { FailureKind::Missing, QStringLiteral("the setup program is gone") };
    if (std::optional<Failure> refused = setupRefusal(setup))
        return refused;
    if (msi)
        return std::nullopt;
    PackPlan plan;
    plan.programPath = setup;
    plan.is32Bit = is32BitProgram(setup);
    return packRefusal(paths, plan);
}

// A prefix this install made and the setup put nothing in is of no use to anyone: kept, it would
// be taken for the app's and reused half-made by the next install. It goes to the trash, and run
// says what became of it.
void discardIfUnused(const InstallRequest& request, const QSet<QString>& filesBefore,
    const QHash<QString, QString>& entriesBefore, Installing::Run& run)
{
    if (!pathExists(request.prefix) || installedAnything(request.prefix, filesBefore, entriesBefore))
        return;
    // Best effort: the move below goes ahead either way and reports its own failure.
    if (wineServerRunsIn(request.prefix))
        (void)runAndWait(stopCall(AppWine { request.winePath, request.prefix, {}, {} }), 30000);
    if (const Result<> moved = moveToTrash(request.paths, request.prefix))
        run.discardedPrefix = request.prefix;
    else
        run.discardFailure = moved.error().reason;
}

} // namespace

Installing::Run Installing::installJob(const InstallRequest& request,
    const std::shared_ptr<std::atomic<bool>>& cancelled, const PrefixPreparation& prepare, const MainThreadPoster& post)
{
    Run run;
    const Failure stopped { FailureKind::Interrupted, QStringLiteral("the install was stopped") };
    // The install writes into the app's prefix: no pack, change or removal of the app runs
    // meanwhile. Given up before the packs of what it installed start.
    const Result<FileLock> lock = lockApp(request.paths, request.appName, cancelled.get());
    if (!lock) {
        run.result = failure(lock.error().kind == FailureKind::Interrupted ? stopped : lock.error());
        return run;
    }
    // A prefix whose making was stopped would be taken for made by Wine: it goes, and is made
    // anew below.
    if (const Result<bool> discarded = discardHalfMadePrefix(request.paths, request.prefix); !discarded) {
        run.result = failure(discarded.error());
        return run;
    }
    const bool madeHere = isMissingOrEmpty(request.prefix);
    // A new prefix is copied from its Wine's template before the setup runs in it.
    prepare(request.winePath, request.prefix, cancelled.get());
    const QHash<QString, QString> entriesBefore = uninstallEntries(request.prefix);
    const QSet<QString> filesBefore = madeHere ? setupFilesIn(request.prefix) : QSet<QString>();
    // Until now the window could only say that Windows is being made ready.
    post([this, cancelled] {
        if (m_cancelled == cancelled && m_isInstalling) {
            m_setupRunning = true;
            emit stateChanged();
        }
    });
    run.result = cancelled->load() ? Result<InstallResult>(failure(stopped)) : runInstall(request, cancelled.get());
    if (madeHere)
        discardIfUnused(request, filesBefore, entriesBefore, run);
    return run;
}

void Installing::installSetup(const QString& setupPath, const InstallSelection& selection)
{
    if (m_isInstalling || m_packing.isPacking())
        return;
    // A choice left unanswered is answered by a new install: its prefix stays as it is.
    m_choice.reset();
    const QString setup = withoutTrailingSlash(setupPath);
    const bool named = !m_packing.terms().appName.trimmed().isEmpty();
    const QString name = bundleNameFor(named ? m_packing.terms().appName : defaultInstallName(setup), QString());
    const bool msi = setupKindOf(setup) == SetupKind::Msi;
    if (const std::optional<Failure> refused = installRefusal(m_services.paths, setup, msi)) {
        report(InstallOutcome { InstallOutcome::Kind::InstallFailed, name, *refused });
        return;
    }
    m_wine.ensureWineThen([this, setup, name, named, msi, selection](const QString& winePath) {
        if (m_isInstalling || m_packing.isPacking())
            return;
        const QString wine = m_wine.wineFor(!msi && is32BitProgram(setup), winePath);
        const Mode mode = m_packing.terms().mode;
        InstallRequest request { m_services.paths, Services::runHelper(), setup, msi, name,
            bundleLocation(m_services.paths.home, name).prefix, wine, mode };
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        m_cancelled = cancelled;
        m_installName = name;
        m_installPrefix = request.prefix;
        m_isInstalling = true;
        m_setupRunning = false;
        emit stateChanged();
        report(InstallOutcome { InstallOutcome::Kind::Installing, name });
        runInBackground(
            m_services.startInBackground, m_services.postToMain, this,
            [this, request, cancelled, post = postWhileAlive(m_services.postToMain),
                prepare = prefixPreparation(m_services, InstallOutcome { InstallOutcome::Kind::Installing, name })] {
                return installJob(request, cancelled, prepare, post);
            },
            [this, request, named, selection](const Run& run) { finishInstall(request, named, run, selection); });
    });
}

QList<qint64> Installing::installProcesses() const
{
    const QString prefix = installPrefix();
    return prefix.isEmpty() ? QList<qint64>() : processesRunningIn(prefix);
}

// Raises the flag and returns at once; the job ends in its own time and still reports through
// finishInstall. Outside a running job there is no flag and the call does nothing.
void Installing::cancelInstall()
{
    if (m_cancelled)
        *m_cancelled = true;
}

// While a choice is pending nothing counts as packed, so this lists every program that is not
// missing.
QList<PrefixProgram> Installing::programsNotPacked() const
{
    QList<PrefixProgram> left;
    for (const PrefixProgram& program : m_installedPrograms) {
        // Name and path must both match, since two shortcuts can start the same file: packing one
        // of them leaves the other in the list.
        const bool packed = std::any_of(m_packedPrograms.cbegin(), m_packedPrograms.cend(),
            [&program](const PrefixProgram& each) { return each.name == program.name && each.path == program.path; });
        if (!packed && !program.missing)
            left << program;
    }
    return left;
}

QList<Installing::Skipped> Installing::skippedPrograms() const
{
    QList<Skipped> skipped;
    for (const PrefixProgram& program : m_installedPrograms) {
        if (program.missing)
            skipped.append({ program,
                QStringLiteral("its file ") + program.windowsPath
                    + (pathExists(program.path) ? QStringLiteral(" is not a regular file")
                                                : QStringLiteral(" is missing")) });
    }
    for (const PrefixProgram& program : m_32BitPrograms)
        skipped.append({ program, no32BitWine() });
    return skipped;
}

namespace {

// What became of the prefix, for the end of a failed install's reason: kept, or moved to the
// trash because the setup put nothing in it.
QString keptNote(const Installing::Run& run, const QString& prefix)
{
    if (!run.discardedPrefix.isEmpty())
        return QStringLiteral(" (the Wine prefix it made holds nothing it installed and was moved to the trash: ")
            + run.discardedPrefix + QLatin1Char(')');
    if (!run.discardFailure.isEmpty())
        return QStringLiteral(" (the Wine prefix it made holds nothing it installed and could not be moved to the "
                              "trash: ")
            + run.discardFailure + QStringLiteral("; it is kept: ") + prefix + QLatin1Char(')');
    return QStringLiteral(" (its Wine prefix is kept: ") + prefix + QLatin1Char(')');
}

// Why the install itself failed: it did not run, the installer said so, or it installed no
// program; nothing when it did its work.
std::optional<Failure> installFailure(const InstallRequest& request, const Installing::Run& run, const QString& kept)
{
    const Result<InstallResult>& result = run.result;
    if (!result) {
        Failure why = result.error();
        why.reason += kept;
        return why;
    }
    const bool installed = installSucceeded(result->status, request.msi);
    const bool anyProgram = std::any_of(result->programs.cbegin(), result->programs.cend(),
        [](const PrefixProgram& program) { return !program.missing; });
    if (installed && anyProgram)
        return std::nullopt;
    return Failure { installed ? FailureKind::Missing : FailureKind::Io,
        QStringLiteral("the installer ended with status ") + QString::number(result->status)
            + (anyProgram ? QString() : QStringLiteral(" and installed no program")) + kept };
}

// Why nothing of what was chosen can be packed: every one is 32-bit with no Wine for it
// (skipped), a program asked for is not there (unknown), or none was chosen.
std::optional<Failure> nothingToPack(const QList<PrefixProgram>& programs, const QList<PrefixProgram>& chosen,
    const QList<PrefixProgram>& skipped, const QStringList& unknown, const QString& kept)
{
    if (chosen.isEmpty() && !skipped.isEmpty() && unknown.isEmpty()) {
        QStringList names;
        for (const PrefixProgram& program : skipped)
            names << program.name;
        return Failure { FailureKind::Refused,
            QStringLiteral("installed, but its programs are 32-bit: ") + names.join(QStringLiteral(", "))
                + QStringLiteral(", and no Wine that runs 32-bit programs is installed (") + wine32InstallHint()
                + QLatin1Char(')') + kept };
    }
    if (unknown.isEmpty() && !chosen.isEmpty())
        return std::nullopt;
    QStringList found;
    for (const PrefixProgram& program : programs) {
        if (!program.missing)
            found << program.name;
    }
    const QString asked = unknown.isEmpty()
        ? QStringLiteral("none of the programs asked for was installed")
        : QStringLiteral("no program named ") + unknown.join(QStringLiteral(", ")) + QStringLiteral(" was installed");
    return Failure { FailureKind::Missing,
        asked + QStringLiteral("; it installed ") + found.join(QStringLiteral(", ")) + kept };
}

// The choice to put to the user: every program the install found, main preselected, each with
// the app name it would get and, without a Wine for it, why a 32-bit one cannot be packed.
Installing::Choice choiceOf(const QString& appName, const QString& prefix, const QList<PrefixProgram>& programs,
    const PrefixProgram& mainProgram, bool hasWine32)
{
    Installing::Choice choice { appName, prefix, {} };
    bool mainTaken = false;
    for (const PrefixProgram& program : programs) {
        if (program.missing)
            continue;
        // Two shortcuts may start one file (with other arguments): the main one is by name too.
        const bool main = !mainTaken && program.path == mainProgram.path && program.name == mainProgram.name;
        mainTaken = mainTaken || main;
        const QString refusal = !hasWine32 && is32BitProgram(program.path) ? no32BitWine() : QString();
        choice.items.append({ program, installedAppName(appName, program, main), main, refusal });
    }
    return choice;
}

} // namespace

void Installing::finishInstall(
    const InstallRequest& request, bool named, const Run& run, const InstallSelection& selection)
{
    const Result<InstallResult>& result = run.result;
    const QString& prefix = request.prefix;
    m_cancelled.reset();
    m_choice.reset();
    m_installedPrograms.clear();
    m_packedPrograms.clear();
    m_32BitPrograms.clear();
    m_installedApp.clear();
    m_programsEnded = result ? result->leftRunning : QStringList();
    // isInstalling turns false only once what follows has started, so that the end of the
    // install is not taken for the end of everything.
    auto ended = qScopeGuard([this] {
        m_isInstalling = false;
        emit stateChanged();
    });
    // A failed install is told by the name it ran under, the name of the prefix it keeps.
    const QString& name = request.appName;
    const auto fail = [&](const Failure& why) {
        report(InstallOutcome { InstallOutcome::Kind::InstallFailed, name, why });
        emit installEnded();
    };
    const QString kept = keptNote(run, prefix);
    if (const std::optional<Failure> why = installFailure(request, run, kept)) {
        fail(*why);
        return;
    }
    m_installedPrograms = result->programs;
    QStringList unknown;
    QList<PrefixProgram> chosen = selectedPrograms(result->programs, selection, &unknown);
    // A setup of either width may install 32-bit programs; they need Wine's 32-bit side.
    const std::optional<QString> wine32 = findWine32(m_services.paths);
    QHash<QString, bool> is32Bit;
    for (const PrefixProgram& program : std::as_const(chosen))
        is32Bit.insert(program.path, is32BitProgram(program.path));
    if (!wine32) {
        for (qsizetype i = chosen.size() - 1; i >= 0; --i) {
            if (is32Bit.value(chosen.at(i).path))
                m_32BitPrograms.prepend(chosen.takeAt(i));
        }
    }
    if (const std::optional<Failure> why = nothingToPack(result->programs, chosen, m_32BitPrograms, unknown, kept)) {
        fail(*why);
        return;
    }
    // Named for the product when the user named nothing and the install told what it was.
    const QString appName
        = !named && !result->productName.trimmed().isEmpty() ? bundleNameFor(result->productName, QString()) : name;
    if (selection.choose) {
        const Choice choice = choiceOf(appName, prefix, result->programs, chosen.first(), wine32.has_value());
        const qsizetype packable = std::count_if(choice.items.cbegin(), choice.items.cend(),
            [](const Choice::Item& item) { return item.refusal.isEmpty(); });
        if (packable > 1) {
            m_choice = choice;
            m_choiceRequest = request;
            report(InstallOutcome { InstallOutcome::Kind::InstalledToChoose, appName });
            emit installEnded();
            return;
        }
    }
    m_packedPrograms = chosen;
    m_installedApp = bundleLocation(m_services.paths.home, appName).root;
    emit installEnded();
    QList<std::pair<PackRequest, QString>> requests;
    for (qsizetype i = 0; i < chosen.size(); ++i) {
        const PrefixProgram& program = chosen.at(i);
        const QString bundleName
            = bundleNameFor(i == 0 ? appName : appName + QStringLiteral(" - ") + program.name, QString());
        const QString wine = is32Bit.value(program.path) && wine32 ? *wine32 : request.winePath;
        requests.append(
            { installedProgramRequest(m_services.paths.home, prefix, wine, request.mode, program, bundleName),
                bundleName });
    }
    m_packing.packInTurn(requests);
}

Result<> Installing::packChoice(const QList<ChosenApp>& apps)
{
    if (!m_choice)
        return failure(FailureKind::Missing, QStringLiteral("no install waits for a choice"));
    if (m_packing.isPacking())
        return failure(FailureKind::Refused, QStringLiteral("a pack runs; wait for it to end"));
    if (apps.isEmpty())
        return failure(FailureKind::Refused, QStringLiteral("no program is chosen"));
    QSet<QString> names;
    for (const ChosenApp& app : apps) {
        const auto item = std::find_if(m_choice->items.cbegin(), m_choice->items.cend(),
            [&app](const Choice::Item& each) { return each.program.path == app.program.path; });
        if (item == m_choice->items.cend())
            return failure(
                FailureKind::Refused, app.program.name + QStringLiteral(" is not one of the install's programs"));
        if (!item->refusal.isEmpty())
            return failure(FailureKind::Refused, app.program.name + QStringLiteral(" is ") + item->refusal);
        const QString name = bundleNameFor(app.appName, QString());
        if (app.appName.trimmed().isEmpty())
            return failure(FailureKind::Refused,
                QStringLiteral("the app for ") + app.program.name + QStringLiteral(" has no name"));
        if (names.contains(name.toCaseFolded()))
            return failure(FailureKind::Refused, QStringLiteral("two apps would be named ") + name);
        names.insert(name.toCaseFolded());
    }
    QList<std::pair<PackRequest, QString>> requests;
    m_packedPrograms.clear();
    for (const ChosenApp& app : apps) {
        const QString bundleName = bundleNameFor(app.appName, QString());
        const QString wine = m_wine.wineFor(is32BitProgram(app.program.path), m_choiceRequest.winePath);
        requests.append({ installedProgramRequest(m_services.paths.home, m_choice->prefix, wine, m_choiceRequest.mode,
                              app.program, bundleName),
            bundleName });
        m_packedPrograms << app.program;
    }
    m_installedApp = bundleLocation(m_services.paths.home, requests.first().second).root;
    m_choice.reset();
    emit stateChanged();
    m_packing.packInTurn(requests);
    return {};
}

void Installing::keepUnpacked()
{
    if (!m_choice)
        return;
    const QString name = m_choice->installName;
    const QString prefix = m_choice->prefix;
    m_choice.reset();
    emit stateChanged();
    InstallOutcome kept { InstallOutcome::Kind::InstalledNothingPacked, name };
    kept.prefix = prefix;
    report(kept);
}

} // namespace tolvan
