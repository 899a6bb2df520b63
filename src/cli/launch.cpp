#include "appargument.h"
#include "command.h"
#include "output.h"
#include "session.h"

#include "app/outcome.h"
#include "app/services.h"
#include "base/fileops.h"
#include "library/apprun.h"
#include "wine/prefixtemplate.h"

#include <QUuid>

#include <cerrno>
#include <vector>

#include <unistd.h>

namespace tolvan::cli {

namespace {

class LaunchCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("launch"); }
    QString usage() const override { return QStringLiteral("launch BUNDLE [--wait] [-- ARGS...]"); }
    QString summary() const override
    {
        return QStringLiteral("start a packed app as the Library's Launch button does, its output in its log");
    }
    QString description() const override
    {
        return QStringLiteral("Starts the packed app BUNDLE (a path, or the name of an app on the Desktop) as the\n"
                              "Library's Launch button does. Its output goes to its log (see tolvanpack log), and the\n"
                              "app runs on by itself. ARGS after -- are handed to the Windows program as they are.\n"
                              "With --wait the output is shown here as well, and tolvanpack exits with the program's\n"
                              "exit status (128 + the signal number when a signal ended it).");
    }
    QList<QCommandLineOption> options() const override
    {
        return { QCommandLineOption(QStringLiteral("wait"),
            QStringLiteral("stay until the program ends, showing its output; exit with its status")) };
    }
    Operand operand() const override { return Operand::App; }
    bool passesArgumentsOn() const override { return true; }

    int execute(const Invocation& call) override
    {
        if (call.positional.size() != 1)
            return badInput(QStringLiteral("launch takes one bundle: tolvanpack launch BUNDLE"));
        const std::unique_ptr<Session> session = Session::open();
        if (!session)
            return kFailed;
        const Paths& paths = session->paths();
        const QString& argument = call.positional.first();
        const Result<QString> found = existingBundle(paths, argument);
        if (!found)
            return lookupFailed(found.error());
        const QString& bundle = *found;
        const QString helper = Services::runHelper();
        // A new app's prefix is made from its Wine's template before the launcher starts Wine in
        // it; when that cannot be done, Wine makes the prefix itself, as it always did.
        if (const std::optional<AppWine> wine = appWineOf(bundle))
            (void)makePrefixFromTemplate(paths, wine->wine, wine->prefix,
                [] { printLine(stderr, statusText(Outcome { Outcome::Kind::PreparingWindows })); });

        if (!call.parser.isSet(QStringLiteral("wait"))) {
            const Result<StartedRun> run = startWatchedRun(helper, paths, bundle, call.passedOn);
            if (!run)
                return failed(QStringLiteral("could not open ") + argument + QStringLiteral(": ") + run.error().reason);
            (void)waitForChild(run->helper);
            return kOk;
        }

        const BundleInfo read = readBundle(bundle);
        if (!read.launcher)
            return failed(
                QStringLiteral("could not open ") + argument + QStringLiteral(": ") + read.launcher.error().reason);
        if (const int made = makeDirectories(logsDir(paths)); made != 0)
            return failed(QStringLiteral("could not make the log folder: ") + describeFileError(made));
        // The helper takes this process's place: it streams the output here and exits with
        // the program's status, so the status needs no passing on.
        QByteArrayList command = watchedRunCommand(
            helper, paths, read, call.passedOn, QUuid::createUuid().toString(QUuid::WithoutBraces), RunStyle::Wait);
        std::vector<char*> argv;
        for (QByteArray& word : command)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        std::fflush(stdout);
        ::execv(argv[0], argv.data());
        return failed(ChildProcess::notStarted(QStringLiteral("the run helper ") + helper, errno).reason);
    }
};

} // namespace

std::unique_ptr<Command> makeLaunchCommand()
{
    return std::make_unique<LaunchCommand>();
}

} // namespace tolvan::cli
