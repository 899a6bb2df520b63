#include "installrun.h"

#include "base/bashquote.h"
#include "base/childprocess.h"
#include "base/fileops.h"
#include "base/fsname.h"
#include "packer/bundleformat.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QThread>
#include <QUuid>

#include <optional>

#include <signal.h>
#include <sys/wait.h>

namespace tolvan {

namespace {

// The bash text that sets the prefix and the mode's environment, as a launcher does, then
// becomes the program given after it.
QString installScript(const InstallRequest& request)
{
    return QStringLiteral("export WINEPREFIX=\"") + quoteForBash(request.prefix) + QStringLiteral("\" WINEARCH=win64\n")
        + environmentLine(request.mode) + QStringLiteral("exec \"$0\" \"$@\"\n");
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

    QStringList program { request.winePath };
    if (request.msi)
        program << QStringLiteral("msiexec") << QStringLiteral("/i");
    program << request.setup;
    const RunFiles files = runFiles(request.paths, request.appName);
    QString header = QStringLiteral("TolvanPacker install of ") + request.appName + QLatin1Char('\n');
    header += QStringLiteral("Time: ") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QStringLiteral(" UTC\n");
    header += QStringLiteral("Setup: ") + request.setup + QLatin1Char('\n');
    header += QStringLiteral("Wine: ") + request.winePath + QLatin1Char('\n');
    header += QStringLiteral("Prefix: ") + request.prefix + QLatin1Char('\n');
    QStringList words;
    for (const QString& word : std::as_const(program))
        words << (word.contains(QLatin1Char(' ')) ? QLatin1Char('"') + word + QLatin1Char('"') : word);
    header += QStringLiteral("Command: ") + words.join(QLatin1Char(' ')) + QLatin1Char('\n');
    header += QString(60, QLatin1Char('-')) + QLatin1Char('\n');

    QStringList arguments { QStringLiteral("--wait"), QStringLiteral("--log"), files.log, QStringLiteral("--keep"),
        QString::number(kKeptLogs), QStringLiteral("--state"), files.state, QStringLiteral("--run-id"),
        QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("--header"), header, QStringLiteral("--"),
        QStringLiteral("/bin/bash"), QStringLiteral("-c"), installScript(request) };
    arguments += program;

    // The output is in the log; the helper's copy of it is not wanted here.
    ChildProcess helper(ProgramCall { request.helper, arguments, {} });
    helper.setName(QStringLiteral("the installer"))
        .setInput(ChildProcess::Streams::Null)
        .setOutput(ChildProcess::Streams::Null);
    if (const Result<pid_t> started = helper.start(); !started)
        return failure(started.error());

    const AppWine wine { request.winePath, request.prefix, {}, {} };
    bool stopped = false;
    std::optional<int> ended;
    while (!(ended = helper.waitFor(200))) {
        if (!stopped && cancelled && cancelled->load()) {
            stopped = true;
            (void)runAndWait(stopCall(wine), 30000);
        }
    }
    if (stopped || (cancelled && cancelled->load())) {
        (void)runAndWait(stopCall(wine), 30000);
        return failure(FailureKind::Interrupted, QStringLiteral("the install was stopped"));
    }

    InstallResult result;
    result.status = *ended != -1 && WIFEXITED(*ended) ? WEXITSTATUS(*ended) : 128;
    // An installer often starts a second process and returns; its files come when that ends.
    // That wait can be long, so a stop is looked for while it lasts, as during the install.
    ProgramCall wait = stopCall(wine);
    wait.arguments = { QStringLiteral("-w") };
    ChildProcess server(wait);
    server.setName(QStringLiteral("wineserver -w"))
        .setWorkingDirectory(QStringLiteral("/"))
        .setInput(ChildProcess::Streams::Null)
        .setOutput(ChildProcess::Streams::Null);
    if (const Result<pid_t> waiting = server.start()) {
        const QDeadlineTimer deadline(waitMs);
        while (!server.waitFor(200)) {
            const bool stop = cancelled && cancelled->load();
            if (!stop && !deadline.hasExpired())
                continue;
            if (stop)
                (void)runAndWait(stopCall(wine), 30000);
            ::kill(*waiting, SIGKILL);
            (void)server.waitFor(5000);
            if (stop)
                return failure(FailureKind::Interrupted, QStringLiteral("the install was stopped"));
            break;
        }
    }
    result.programs = findPrefixPrograms(request.prefix, before);
    return result;
}

} // namespace tolvan
