#include "launching.h"

#include "core/programcheck.h"

#include "base/childprocess.h"
#include "base/fileops.h"
#include "base/spawn.h"
#include "packer/bundle.h"
#include "packer/bundlereader.h"
#include "wine/prefixstate.h"

#include <QUuid>

#include <cstdio>
#include <vector>

namespace tolvan {

Launching::Launching(Services services)
    : m_services(std::move(services))
{
}

Result<> Launching::preparePrefix(
    const QString& bundlePath, const std::function<void()>& making, const std::atomic<bool>* stop) const
{
    const std::optional<AppWine> wine = appWineOf(bundlePath);
    if (!wine)
        return {};
    if (const Result<bool> discarded = discardHalfMadePrefix(m_services.paths, wine->prefix); !discarded)
        return failure(discarded.error());
    // When it cannot be made from the template, Wine makes the prefix itself, as it always did.
    if (m_services.preparePrefix)
        m_services.preparePrefix(wine->wine, wine->prefix, making, stop);
    return {};
}

Result<StartedRun> Launching::startDetached(const QString& bundlePath, const QStringList& arguments) const
{
    if (!m_services.startRun)
        return failure(FailureKind::NotStarted,
            QStringLiteral("the run helper ") + Services::runHelper() + QStringLiteral(" is missing"));
    return m_services.startRun(bundlePath, arguments);
}

Result<> Launching::startAndLeave(const QString& bundlePath, const QStringList& arguments) const
{
    const Result<StartedRun> run = startDetached(bundlePath, arguments);
    if (!run)
        return failure(run.error());
    // Its status says only that it handed the run on; the run's own end is in its state file.
    (void)waitForChild(run->helper);
    return {};
}

Result<Launching::WaitedRun> Launching::runWaited(
    const QString& bundlePath, const QStringList& arguments, const WhileWaiting& whileWaiting) const
{
    const Paths& paths = m_services.paths;
    const BundleInfo read = Bundle(bundlePath).read();
    if (!read.launcher)
        return failure(read.launcher.error());
    if (const int made = makeDirectories(logsDir(paths)); made != 0)
        return failure(
            kindOfFileError(made), QStringLiteral("could not make the log folder: ") + describeFileError(made));
    // The helper streams the output to the caller's standard output and exits with the
    // program's status; a run that never got going is then looked into and explained.
    const QString helper = Services::runHelper();
    const QString runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QByteArrayList command = watchedRunCommand(helper, paths, read, arguments, runId, RunStyle::Wait);
    std::vector<char*> argv;
    for (QByteArray& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid = 0;
    // In the caller's process group, so that a terminal's Ctrl-C reaches the helper as it would
    // reach the program itself.
    if (const int error = spawnChild(pid, argv.data(), SpawnOptions {}); error != 0)
        return failure(ChildProcess::notStarted(QStringLiteral("the run helper ") + helper, error));
    WaitedRun ran;
    if (whileWaiting.begin)
        whileWaiting.begin(pid);
    ran.status = shellStatus(waitForChild(pid));
    if (whileWaiting.end)
        whileWaiting.end();
    const RunState ended = readRunState(runFiles(paths, appNameOf(bundlePath)).state);
    if (ended.runId == runId && isFailedStart(ended))
        ran.cannotStart = explainFailedStart(paths, bundlePath, ended);
    return ran;
}

} // namespace tolvan
