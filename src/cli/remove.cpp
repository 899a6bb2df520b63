// The commands that change which apps the Library holds: adopt and remove.

#include "appargument.h"
#include "command.h"
#include "output.h"
#include "session.h"

#include "app/removalplan.h"
#include "base/fsname.h"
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
    QString usage() const override { return QStringLiteral("remove NAME [--with-prefix] [--yes] [--delete]"); }
    QString summary() const override { return QStringLiteral("move a packed app (and its Wine prefix) to the trash"); }
    Operand operand() const override { return Operand::App; }
    QString description() const override
    {
        return QStringLiteral(
            "Moves the packed app NAME (the name of an app on the Desktop, or a path to a bundle) to\n"
            "the trash, and with --with-prefix its Wine prefix too, with everything installed in it;\n"
            "its logs are deleted. Says what goes and asks first, unless --yes is given. Only a bundle\n"
            "with TolvanPacker's marker is removed; links are never followed; a prefix that another\n"
            "packed app on the Desktop uses is kept.");
    }
    QList<QCommandLineOption> options() const override
    {
        return {
            QCommandLineOption(QStringLiteral("with-prefix"), QStringLiteral("remove the app's Wine prefix as well")),
            QCommandLineOption(QStringLiteral("yes"), QStringLiteral("do not ask")),
            QCommandLineOption(QStringLiteral("delete"), QStringLiteral("delete instead of moving to the trash")),
        };
    }

    int execute(const Invocation& call) override
    {
        if (call.positional.size() != 1)
            return badInput(QStringLiteral("remove takes one app: tolvanpack remove NAME"));
        const Result<Paths> home = Paths::forCurrentUser();
        if (!home)
            return failed(home.error().reason);
        const Paths& paths = *home;
        const Result<QString> found = existingBundle(paths, call.positional.first());
        if (!found && found.error().kind != FailureKind::Missing)
            return lookupFailed(found.error());
        const QString bundle = bundleForArgument(paths, call.positional.first());
        const Result<RemovalPlan> plan = planAppRemoval(paths, bundle, call.parser.isSet(QStringLiteral("with-prefix")));
        if (!plan) {
            (void)failed(QStringLiteral("will not remove: ") + oneLine(plan.error().reason));
            return exitStatusFor(plan.error());
        }
        const bool deleting = call.parser.isSet(QStringLiteral("delete"));

        const QString how = deleting ? QStringLiteral("deleted") : QStringLiteral("moved to the trash");
        printLine(stdout, QStringLiteral("To be ") + how + QStringLiteral(": ") + oneLine(plan->bundle));
        if (!plan->prefix.isEmpty())
            printLine(stdout, QStringLiteral("To be ") + how + QStringLiteral(": ") + oneLine(plan->prefix) + QStringLiteral(" (its Wine prefix)"));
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
            printLine(stdout, QStringLiteral("To be deleted: ") + QString::number(runFiles)
                                  + QStringLiteral(" log and run file(s) in ") + logsDir(paths));

        if (!call.parser.isSet(QStringLiteral("yes"))) {
            if (!::isatty(0))
                return badInput(QStringLiteral("remove asks first; give --yes when no one is at a terminal to answer"));
            std::fputs("Remove? [y/N] ", stdout);
            std::fflush(stdout);
            char answer[16] = {};
            if (!std::fgets(answer, sizeof answer, stdin) || (answer[0] != 'y' && answer[0] != 'Y')) {
                printLine(stdout, QStringLiteral("Nothing was removed."));
                return kFailed;
            }
        }
        const Result<> removed = carryOutRemoval(paths, *plan, deleting ? Disposal::Delete : Disposal::Trash);
        if (!removed)
        {
            (void)failed(QStringLiteral("could not remove ") + oneLine(plan->name) + QStringLiteral(": ") + oneLine(removed.error().reason));
            return exitStatusFor(removed.error());
        }
        printLine(stdout, QStringLiteral("Removed ") + oneLine(plan->name));
        return kOk;
    }
};

class AdoptCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("adopt"); }
    QString usage() const override { return QStringLiteral("adopt BUNDLE"); }
    Operand operand() const override { return Operand::Bundle; }
    QString summary() const override { return QStringLiteral("add an existing .app to the Library, as a drop on the window does"); }
    QString description() const override
    {
        return QStringLiteral(
            "Adds the existing app bundle BUNDLE to the Library, as dropping it on the window does: it\n"
            "writes TolvanPacker's marker into it. The Library lists the apps on the Desktop only.");
    }

    int execute(const Invocation& call) override
    {
        if (call.positional.size() != 1)
            return badInput(QStringLiteral("adopt takes one bundle: tolvanpack adopt BUNDLE"));
        const QString& argument = call.positional.first();
        const Result<Paths> home = Paths::forCurrentUser();
        if (!home)
            return failed(home.error().reason);
        const Paths& paths = *home;
        const Result<QString> found = existingBundle(paths, argument);
        if (!found)
            return lookupFailed(found.error());
        const QString& bundle = *found;
        if (!bundle.endsWith(QLatin1String(".app")))
            return badInput(QStringLiteral("no such app bundle: ") + argument);
        const Result<> adopted = adoptBundle(bundle);
        if (!adopted)
        {
            (void)failed(QStringLiteral("could not adopt ") + argument + QStringLiteral(": ") + adopted.error().reason);
            return exitStatusFor(adopted.error());
        }
        printLine(stdout, QStringLiteral("Added ") + bundle.mid(bundle.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral(" to Library!"));
        if (bundle.left(bundle.lastIndexOf(QLatin1Char('/'))) != paths.desktop())
            printLine(stderr, QStringLiteral("tolvanpack: note: the Library lists the apps on the Desktop; this one is elsewhere"));
        return kOk;
    }
};

}  // namespace

std::unique_ptr<Command> makeRemoveCommand()
{
    return std::make_unique<RemoveCommand>();
}

std::unique_ptr<Command> makeAdoptCommand()
{
    return std::make_unique<AdoptCommand>();
}

}  // namespace tolvan::cli
