#include "installrun.h"
#include "prefixprocesses.h"

#include "base/bashquote.h"
#include "base/childprocess.h"
#include "base/fileops.h"
#include "base/fsname.h"
#include "packer/bundleformat.h"

#include "icons/peicon.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <QUuid>

#include <optional>

#include <unistd.h>

namespace tolvan {

namespace {

// The bash text that sets the prefix and the mode's environment, as a launcher does, then
// becomes the program given after it.
QString installScript(const InstallRequest& request)
{
    return QStringLiteral("export WINEPREFIX=\"") + quoteForBash(request.prefix) + QStringLiteral("\" WINEARCH=win64\n")
        + environmentLine(request.mode) + QStringLiteral("exec \"$0\" \"$@\"\n");
}

// Where a setup is linked under a plain name inside the prefix, so that neither Wine's command
// line nor cmd's ever sees the name the file has outside.
constexpr auto kSetupLink = "drive_c/tolvan-setup";

// Whether cmd and Wine take name as it is, between double quotes, as one file name.
bool isPlainName(const QString& name)
{
    for (const QChar c : name) {
        // cmd's own signs, and what Windows file names cannot hold (a "\\" would read as a folder).
        if (c.unicode() < 0x20 || c == QChar(0x7f) || QStringView(u"\"%^!\\*?<>|:").contains(c))
            return false;
    }
    return !name.isEmpty();
}

// The setup as Windows in the prefix names it, through links under kSetupLink. A setup program
// whose file name is plain is reached through a link to its folder (it may read its data beside
// it); any other, and every .msi, through a link to the file under a plain name: cmd, which
// starts msiexec, cannot be handed a quoted path through Wine's command line. An .msi's cabinet
// files beside it are linked too, so that it finds them.
Result<QString> linkSetup(const QString& prefix, const QString& setup, bool msi)
{
    const QString folder = prefix + QLatin1Char('/') + QLatin1String(kSetupLink);
    removeTree(folder);
    const auto failed = [](int error) {
        return failure(kindOfFileError(error),
            QStringLiteral("the setup could not be linked into the Wine prefix (") + describeFileError(error)
                + QLatin1Char(')'));
    };
    if (const int made = makeDirectories(folder); made != 0)
        return failed(made);
    const QFileInfo info(setup);
    const bool viaFolder = !msi && isPlainName(info.fileName());
    const QString link = folder
        + (viaFolder  ? QStringLiteral("/source")
                : msi ? QStringLiteral("/setup.msi")
                      : QStringLiteral("/setup.exe"));
    const QString target = viaFolder ? info.absolutePath() : info.absoluteFilePath();
    if (::symlink(encodeFsName(target).constData(), encodeFsName(link).constData()) != 0)
        return failed(errno);
    if (msi) {
        QDirIterator cabinets(info.absolutePath(), { QStringLiteral("*.cab") }, QDir::Files);
        for (int budget = 1000; cabinets.hasNext() && budget > 0; --budget) {
            const QString cabinet = cabinets.next();
            if (isPlainName(cabinets.fileName()))
                (void)::symlink(encodeFsName(cabinet).constData(),
                    encodeFsName(folder + QLatin1Char('/') + cabinets.fileName()).constData());
        }
    }
    const QString windowsFolder = QStringLiteral("C:\\") + QLatin1String(kSetupLink).mid(8);
    if (viaFolder)
        return windowsFolder + QStringLiteral("\\source\\") + info.fileName();
    return windowsFolder + (msi ? QStringLiteral("\\setup.msi") : QStringLiteral("\\setup.exe"));
}

// Where cmd leaves msiexec's status; Wine's own exit status keeps only its low eight bits.
constexpr auto kMsiStatusFile = "drive_c/tolvan-setup/status";

// The registry text's escapes undone: \\, \" and \xHHHH.
QString unescapeRegistryText(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('\\') || i + 1 >= text.size()) {
            out += text.at(i);
            continue;
        }
        const QChar next = text.at(++i);
        if (next == QLatin1Char('x')) {
            qsizetype end = i + 1;
            while (end < text.size() && end < i + 5 && isxdigit(text.at(end).toLatin1()))
                ++end;
            bool ok = false;
            const uint code = text.mid(i + 1, end - i - 1).toUInt(&ok, 16);
            if (ok)
                out += QChar(char16_t(code));
            i = end - 1;
        } else if (next == QLatin1Char('n')) {
            out += QLatin1Char('\n');
        } else {
            out += next;
        }
    }
    return out;
}

} // namespace

QString windowsProgramName(const QString& firstArgument)
{
    // Wine shows a Windows program by its Windows path; its own server and loader by a Unix one.
    if (firstArgument.size() < 4 || firstArgument.at(1) != QLatin1Char(':') || !firstArgument.at(0).isLetter())
        return {};
    QString path = firstArgument;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (path.mid(2).startsWith(QLatin1String("\\windows\\"), Qt::CaseInsensitive))
        return {};
    return path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
}

bool installSucceeded(int status, bool msi)
{
    return status == 0 || (msi && (status == 1641 || status == 3010));
}

QString setupProductName(const QString& setup)
{
    const std::optional<QString> name = readPeVersionString(setup, QStringLiteral("ProductName"));
    return name ? *name : QString();
}

QHash<QString, QString> uninstallEntries(const QString& prefix)
{
    QHash<QString, QString> entries;
    static const QRegularExpression section(
        QStringLiteral("^\\[Software\\\\\\\\(?:Wow6432Node\\\\\\\\)?"
                       "Microsoft\\\\\\\\Windows\\\\\\\\CurrentVersion\\\\\\\\Uninstall\\\\\\\\(.+)\\]"),
        QRegularExpression::CaseInsensitiveOption);
    for (const char* hive : { "system.reg", "user.reg" }) {
        QFile file(prefix + QLatin1Char('/') + QLatin1String(hive));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        QString key;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine(64 << 10)).trimmed();
            if (line.startsWith(QLatin1Char('['))) {
                const QRegularExpressionMatch match = section.match(line);
                key = match.hasMatch() ? match.captured(1) : QString();
            } else if (!key.isEmpty() && line.startsWith(QLatin1String("\"DisplayName\"=\""))
                && line.endsWith(QLatin1Char('"'))) {
                entries.insert(key, unescapeRegistryText(line.mid(15, line.size() - 16)).trimmed());
            }
        }
    }
    return entries;
}

namespace {

// The program Wine runs: the setup through its link, or msiexec through cmd, which keeps its
// whole status where Wine's exit status cannot: 3010 would reach us as 194. The text holds no
// name from outside and no quote, which Wine's command line would hand cmd escaped as \" (cmd
// knows no such escape).
QStringList setupProgram(const InstallRequest& request, const QString& setup)
{
    QStringList program { request.winePath };
    if (!request.msi)
        return program << setup;
    const QString statusFile = QStringLiteral("C:\\")
        + QString::fromLatin1(kMsiStatusFile).mid(8).replace(QLatin1Char('/'), QLatin1Char('\\'));
    return program << QStringLiteral("cmd") << QStringLiteral("/c")
                   << QStringLiteral("msiexec /i ") + setup + QStringLiteral(" & call echo %^errorlevel% > ")
        + statusFile;
}

// The first lines of the install's log: what was installed, when, with which Wine, into which
// prefix, by which command.
QString installLogHeader(const InstallRequest& request, const QStringList& program)
{
    QString header = QStringLiteral("TolvanPacker install of ") + request.appName + QLatin1Char('\n');
    header += QStringLiteral("Time: ") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QStringLiteral(" UTC\n");
    header += QStringLiteral("Setup: ") + request.setup + QLatin1Char('\n');
    header += QStringLiteral("Wine: ") + request.winePath + QLatin1Char('\n');
    header += QStringLiteral("Prefix: ") + request.prefix + QLatin1Char('\n');
    QStringList words;
    for (const QString& word : program)
        words << (word.contains(QLatin1Char(' ')) ? QLatin1Char('"') + word + QLatin1Char('"') : word);
    header += QStringLiteral("Command: ") + words.join(QLatin1Char(' ')) + QLatin1Char('\n');
    header += QString(60, QLatin1Char('-')) + QLatin1Char('\n');
    return header;
}

// The status the install ended with: the helper's (what it cannot say, a signal or a lost wait,
// reads as 128, as it always did), or for an .msi the one cmd wrote for msiexec.
int installStatus(const InstallRequest& request, const ProcessEnd& end)
{
    int status = end.exited() ? end.code : 128;
    if (!request.msi)
        return status;
    QFile file(request.prefix + QLatin1Char('/') + QLatin1String(kMsiStatusFile));
    bool read = false;
    if (file.open(QIODevice::ReadOnly)) {
        const int whole = QString::fromLatin1(file.read(64)).trimmed().toInt(&read);
        if (read)
            status = whole;
    }
    // cmd ended without writing it: msiexec never ran to its end.
    if (!read && status == 0)
        status = 1;
    return status;
}

// An installer often starts a second process and returns; its files come when that ends. That
// wait (at most waitMs) can be long, so a stop is looked for while it lasts, as during the install.
// Fails when stopped; what the setup left running when the wait ran out goes into leftRunning.
Result<> waitForTheSetupsProcesses(
    const InstallRequest& request, const std::function<bool()>& stopAsked, int waitMs, QStringList& leftRunning)
{
    const AppWine wine { request.winePath, request.prefix, {}, {} };
    ProgramCall wait = stopCall(wine);
    wait.arguments = { QStringLiteral("-w") };
    ChildProcess server(wait);
    server.setName(QStringLiteral("wineserver -w"))
        .setWorkingDirectory(QStringLiteral("/"))
        .setInput(ChildProcess::Streams::Null)
        .setOutput(ChildProcess::Streams::Null);
    if (!server.start())
        return {};
    const QDeadlineTimer deadline(waitMs);
    bool stop = false;
    bool cut = false;
    ChildProcess::Watch waiting;
    waiting.stop = [&] {
        stop = stopAsked();
        cut = stop || deadline.hasExpired();
        return cut;
    };
    // The wait alone is ended; Wine's processes are the server's to end.
    waiting.graceMs = 0;
    (void)server.watch(waiting);
    if (stop) {
        (void)runAndWait(stopCall(wine), 30000);
        return failure(FailureKind::Interrupted, QStringLiteral("the install was stopped"));
    }
    if (cut) {
        // What the setup left running (an updater, the program it started at its end) would
        // hold the prefix and go on unseen: it is named, then ended.
        leftRunning = programsRunningIn(request.prefix);
        (void)runAndWait(stopCall(wine), 30000);
    }
    return {};
}

// What the install is named for: the setup's product name, else the one uninstall entry it
// added, else the one Start Menu folder of its shortcuts; empty when none tells.
QString installedProductName(
    const InstallRequest& request, const QHash<QString, QString>& entriesBefore, const QList<PrefixProgram>& programs)
{
    if (QString name = setupProductName(request.setup); !name.isEmpty())
        return name;
    const QHash<QString, QString> entries = uninstallEntries(request.prefix);
    QStringList added;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!entriesBefore.contains(it.key()) && !it.value().isEmpty())
            added << it.value();
    }
    if (added.size() == 1)
        return added.first();
    QSet<QString> folders;
    for (const PrefixProgram& found : programs) {
        if (found.fromShortcut && !found.missing)
            folders.insert(found.menuFolder);
    }
    return folders.size() == 1 ? *folders.cbegin() : QString();
}

} // namespace

Result<InstallResult> runInstall(const InstallRequest& request, const std::atomic<bool>* cancelled, int waitMs)
{
    if (const int made = makeDirectories(request.prefix); made != 0)
        return failure(kindOfFileError(made),
            QStringLiteral("the Wine prefix could not be made (") + describeFileError(made) + QLatin1Char(')'));
    if (const int made = makeDirectories(logsDir(request.paths)); made != 0)
        return failure(kindOfFileError(made),
            QStringLiteral("the log folder could not be made (") + describeFileError(made) + QLatin1Char(')'));
    const QSet<QString> before = executablesIn(request.prefix);
    const QHash<QString, QString> entriesBefore = uninstallEntries(request.prefix);
    const Result<QString> setup = linkSetup(request.prefix, request.setup, request.msi);
    if (!setup)
        return failure(setup.error());
    auto unlink = qScopeGuard([&] { removeTree(request.prefix + QLatin1Char('/') + QLatin1String(kSetupLink)); });

    const QStringList program = setupProgram(request, *setup);
    const RunFiles files = runFiles(request.paths, request.appName);
    QStringList arguments { QStringLiteral("--wait"), QStringLiteral("--log"), files.log, QStringLiteral("--keep"),
        QString::number(kKeptLogs), QStringLiteral("--state"), files.state, QStringLiteral("--run-id"),
        QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("--header"),
        installLogHeader(request, program), QStringLiteral("--"), QStringLiteral("/bin/bash"), QStringLiteral("-c"),
        installScript(request) };
    arguments += program;

    // The output is in the log; the helper's copy of it is not wanted here.
    ChildProcess helper(ProgramCall { request.helper, arguments, {} });
    helper.setName(QStringLiteral("the installer"))
        .setInput(ChildProcess::Streams::Null)
        .setOutput(ChildProcess::Streams::Null);
    if (const Result<pid_t> started = helper.start(); !started)
        return failure(started.error());

    const AppWine wine { request.winePath, request.prefix, {}, {} };
    const std::function<bool()> stopAsked = [cancelled] { return cancelled && cancelled->load(); };
    // The installer runs under Wine, in sessions of Wine's: a stop ends every Wine process of the
    // prefix, and the helper then ends with its program.
    bool stopped = false;
    ChildProcess::Watch watching;
    watching.tick = [&] {
        if (!stopped && stopAsked()) {
            stopped = true;
            (void)runAndWait(stopCall(wine), 30000);
        }
    };
    const std::optional<ProcessEnd> ended = helper.watch(watching);
    if (stopped || stopAsked()) {
        (void)runAndWait(stopCall(wine), 30000);
        return failure(FailureKind::Interrupted, QStringLiteral("the install was stopped"));
    }

    InstallResult result;
    result.end = ended.value_or(ProcessEnd { 0, 0, ECHILD });
    result.status = installStatus(request, result.end);
    if (Result<> waited = waitForTheSetupsProcesses(request, stopAsked, waitMs, result.leftRunning); !waited)
        return failure(waited.error());
    result.programs = findPrefixPrograms(request.prefix, before);
    result.productName = installedProductName(request, entriesBefore, result.programs);
    if (const qsizetype main = mainProgramIndex(result.programs, result.productName); main > 0)
        result.programs.move(main, 0);
    return result;
}
} // namespace tolvan
