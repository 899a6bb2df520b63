// tolvanpack remove: takes a packed app away, with or without its Wine prefix.

#include "appargument.h"
#include "command.h"
#include "output.h"
#include "session.h"

#include "library/appremoval.h"
#include "library/apprun.h"

#include <cstdio>

#include <unistd.h>

namespace tolvan::cli {

namespace {

// A name or path on one line: a line break in it would make one item look like two.
QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QStringLiteral("\\n")).replace(QLatin1Char('\r'), QStringLiteral("\\r"));
}

class RemoveCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("remove"); }
    QString usage() const override
    {
        return QStringLiteral(
            "remove NAME [--with-prefix] [--yes] [--delete] | remove --prefix PREFIX [--yes] [--delete]");
    }
    QString summary() const override { return QStringLiteral("move a packed app (and its Wine prefix) to the trash"); }
    Operand operand() const override { return Operand::App; }
    QString description() const override
    {
        return QStringLiteral(
            "Moves the packed app NAME (the name of an app on the Desktop, or a path to a bundle) to\n"
            "the trash, and with --with-prefix its Wine prefix too, with everything installed in it;\n"
            "its logs are deleted. Says what goes and asks first, unless --yes is given. Only a bundle\n"
            "with TolvanPacker's marker is removed; links are never followed; a prefix that another\n"
            "packed app on the Desktop uses is kept.\n"
            "With --prefix PREFIX: moves the Wine prefix PREFIX (as tolvanpack list --prefixes names it)\n"
            "to the trash on its own, with the menu files Wine made for it. Only a prefix that no app on\n"
            "the Desktop uses: an app's prefix goes with the app (--with-prefix); one Wine runs in is\n"
            "kept until its programs have ended. Refused otherwise, saying why (exit 2).");
    }
    QList<QCommandLineOption> options() const override
    {
        return {
            QCommandLineOption(QStringLiteral("with-prefix"), QStringLiteral("remove the app's Wine prefix as well")),
            QCommandLineOption(QStringLiteral("yes"), QStringLiteral("do not ask")),
            QCommandLineOption(QStringLiteral("delete"), QStringLiteral("delete instead of moving to the trash")),
            QCommandLineOption(
                QStringLiteral("prefix"), QStringLiteral("remove a Wine prefix no app uses"), QStringLiteral("PREFIX")),
        };
    }

    int execute(const Invocation& call) override
    {
        if (call.parser.isSet(QStringLiteral("prefix"))) {
            if (!call.positional.isEmpty() || call.parser.isSet(QStringLiteral("with-prefix")))
                return badInput(
                    QStringLiteral("remove --prefix takes a prefix and no app: tolvanpack remove --prefix PREFIX"));
            return removePrefix(call);
        }
        if (call.positional.size() != 1)
            return badInput(QStringLiteral("remove takes one app: tolvanpack remove NAME"));
        const std::unique_ptr<Session> session = Session::open();
        if (!session)
            return kFailed;
        const Paths& paths = session->paths();
        const AppLibrary& library = session->library();
        // A missing app is left to the plan, which says why nothing can go.
        const Result<QString> found = existingBundle(paths, call.positional.first());
        if (!found && found.error().kind != FailureKind::Missing)
            return lookupFailed(found.error());
        const QString bundle = bundleForArgument(paths, call.positional.first());
        const Result<RemovalPlan> plan = library.planRemoval(bundle, call.parser.isSet(QStringLiteral("with-prefix")));
        if (!plan) {
            (void)failed(QStringLiteral("will not remove: ") + oneLine(plan.error().reason));
            return exitStatusFor(plan.error());
        }
        const bool deleting = call.parser.isSet(QStringLiteral("delete"));

        const QString how = deleting ? QStringLiteral("deleted") : QStringLiteral("moved to the trash");
        printLine(stdout, QStringLiteral("To be ") + how + QStringLiteral(": ") + oneLine(plan->bundle));
        if (!plan->prefix.isEmpty())
            printLine(stdout,
                QStringLiteral("To be ") + how + QStringLiteral(": ") + oneLine(plan->prefix)
                    + QStringLiteral(" (its Wine prefix)"));
        if (!plan->prefixKept.isEmpty())
            printLine(stdout, QStringLiteral("Kept: ") + oneLine(plan->prefixKept));
        if (!plan->nameFilesKept.isEmpty())
            printLine(stdout, QStringLiteral("Kept: ") + oneLine(plan->nameFilesKept));
        qsizetype runFiles = 0;
        for (const QString& file : plan->files) {
            if (file.startsWith(logsDir(paths) + QLatin1Char('/')))
                ++runFiles;
            else
                printLine(stdout, QStringLiteral("To be deleted: ") + oneLine(file));
        }
        if (runFiles > 0)
            printLine(stdout,
                QStringLiteral("To be deleted: ") + QString::number(runFiles)
                    + QStringLiteral(" log and run file(s) in ") + logsDir(paths));

        if (const int status = confirm(call); status != kOk)
            return status;
        LibraryOutcome removed = library.removeNow(*plan, deleting ? Disposal::Delete : Disposal::Trash);
        removed.name = oneLine(removed.name);
        if (removed.failure)
            removed.failure->reason = oneLine(removed.failure->reason);
        return printOutcome(removed);
    }

private:
    // Asks before anything goes, unless --yes was given: kOk to go on, else the exit status.
    static int confirm(const Invocation& call)
    {
        if (call.parser.isSet(QStringLiteral("yes")))
            return kOk;
        if (!::isatty(0))
            return badInput(QStringLiteral("remove asks first; give --yes when no one is at a terminal to answer"));
        std::fputs("Remove? [y/N] ", stdout);
        std::fflush(stdout);
        char answer[16] = {};
        if (!std::fgets(answer, sizeof answer, stdin) || (answer[0] != 'y' && answer[0] != 'Y')) {
            printLine(stdout, QStringLiteral("Nothing was removed."));
            return kFailed;
        }
        return kOk;
    }

    static int removePrefix(const Invocation& call)
    {
        const QString name = call.parser.values(QStringLiteral("prefix")).constLast();
        const std::unique_ptr<Session> session = Session::open();
        if (!session)
            return kFailed;
        const AppLibrary& library = session->library();
        const Result<PrefixRemovalPlan> plan = library.planPrefixRemoval(name);
        if (!plan) {
            (void)failed(QStringLiteral("will not remove: ") + oneLine(plan.error().reason));
            return exitStatusFor(plan.error());
        }
        if (library.wineRunsIn(plan->prefix))
            return badInput(QStringLiteral("will not remove: Wine runs in ") + oneLine(plan->prefix)
                + QStringLiteral("; quit its programs first (or end them: tolvanpack has no app for it, so use "
                                 "WINEPREFIX=PREFIX wineserver -k)"));
        const bool deleting = call.parser.isSet(QStringLiteral("delete"));
        const QString how = deleting ? QStringLiteral("deleted") : QStringLiteral("moved to the trash");
        printLine(stdout, QStringLiteral("To be ") + how + QStringLiteral(": ") + oneLine(plan->prefix));
        for (const QString& file : plan->files)
            printLine(stdout, QStringLiteral("To be deleted: ") + oneLine(file));
        if (const int status = confirm(call); status != kOk)
            return status;
        if (Result<> removed = library.removePrefixNow(*plan, deleting ? Disposal::Delete : Disposal::Trash); !removed)
            return failed(QStringLiteral("could not remove the Wine prefix: ") + oneLine(removed.error().reason));
        printLine(stdout, QStringLiteral("Removed the Wine prefix ") + oneLine(name) + QLatin1Char('.'));
        return kOk;
    }
};

} // namespace

std::unique_ptr<Command> makeRemoveCommand()
{
    return std::make_unique<RemoveCommand>();
}

} // namespace tolvan::cli
