/*
 * Runs a setup program in a Wine prefix and packs what it installed, from the command line. The
 * options and the setup's path are checked before the session is opened, so a call refused for
 * them starts nothing. Then the session's use cases for Wine, packing and installing are tied to a
 * status echo and a signal handler, and installSetup() sets them going. The command waits until
 * all three are idle and only then reads the outcome, the programs that were ended, skipped or
 * left over, and the packs that failed.
 */
#include "appargument.h"
#include "command.h"
#include "output.h"
#include "session.h"
#include "statusecho.h"
#include "stoponsignals.h"

#include "base/bashquote.h"
#include "base/fsname.h"
#include "core/installing.h"
#include "core/packing.h"
#include "core/wineprovisioning.h"

#include <QFileInfo>

namespace tolvan::cli {

namespace {

class InstallCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("install"); }
    QString usage() const override
    {
        return QStringLiteral("install SETUP [--name NAME] [--mode classic|dx12] [--program PROGRAM]... [--all]");
    }
    QString summary() const override
    {
        return QStringLiteral("run a setup program in a new app's Wine prefix and pack what it installs");
    }
    QString description() const override
    {
        return QStringLiteral(
            "Runs the setup program SETUP (an .exe, or a Windows Installer .msi through msiexec /i) under\n"
            "Wine in the Wine prefix of the app NAME (default: the product the setup names, else SETUP's\n"
            "file name without its extension and without \"Setup\"), its output in the app's log, and\n"
            "waits for it and for what it started. Then it finds the programs it installed (the shortcuts\n"
            "it made, and new executables in drive_c, leaving out uninstallers, other helpers, Wine's own\n"
            "programs and shortcuts to missing files) and packs them: one program as NAME.app; with\n"
            "several, those named by --program (as tolvanpack programs prints them) or all with --all,\n"
            "the first as NAME.app and the others as \"NAME - PROGRAM.app\"; without either, the main one\n"
            "(the one named as the product, else as its Start Menu folder, else the first the setup\n"
            "made), listing the others with the command that adds them. The launchers start the programs\n"
            "where they lie in the prefix. msiexec's 1641 and 3010 (a restart wanted) count as success.\n"
            "Programs the setup left running after two minutes of waiting are named and ended.\n"
            "An install that is stopped, fails or installs nothing packs nothing; it keeps the prefix\n"
            "but for one it made that holds nothing the setup installed, which goes to the trash. A\n"
            "prefix whose making was stopped half-way is made again. The command then exits 1, as it\n"
            "does when any pack failed (128 + the signal's number when Ctrl-C or SIGTERM stopped it).\n"
            "A SETUP that is no program (empty, no Windows program header, an .msi that is no Windows\n"
            "Installer package) and a 32-bit SETUP without a Wine that runs it are refused at once,\n"
            "before any prefix is made, saying why (exit 2).");
    }
    QList<QCommandLineOption> options() const override
    {
        return {
            QCommandLineOption(QStringLiteral("name"), QStringLiteral("the app's name"), QStringLiteral("NAME")),
            QCommandLineOption(QStringLiteral("mode"),
                QStringLiteral("classic (Wine's sync switches) or dx12 (D3DMetal and MetalFX)"),
                QStringLiteral("MODE")),
            QCommandLineOption(QStringLiteral("program"), QStringLiteral("a program to pack (may be given again)"),
                QStringLiteral("PROGRAM")),
            QCommandLineOption(QStringLiteral("all"), QStringLiteral("pack every program found")),
        };
    }

    int execute(const Invocation& call) override
    {
        if (call.positional.size() != 1)
            return badInput(QStringLiteral("install takes one setup program: tolvanpack install SETUP"));
        const Result<Mode> chosenMode = modeOption(call.parser);
        if (!chosenMode)
            return badInput(chosenMode.error().reason);
        const Mode mode = *chosenMode;
        const QString& setup = call.positional.first();
        // Tested before the file is looked for, so that such a name is reported for its bytes and
        // not as a missing file.
        if (hasEscapedBytes(setup))
            return badInput(QStringLiteral("cannot install a file whose name is not UTF-8: ") + setup);
        const QFileInfo info(setup);
        if (!info.isFile())
            return badInput(QStringLiteral("no such file: ") + setup);
        // Given twice, the last --name counts: --name A --name B installs as B. Without the option
        // the name stays empty, and the app is then named after the setup.
        const QString name = call.parser.isSet(QStringLiteral("name"))
            ? call.parser.values(QStringLiteral("name")).constLast()
            : QString();
        if (hasEscapedBytes(name))
            return badInput(QStringLiteral("the name is not UTF-8: ") + name);
        InstallSelection selection;
        selection.programs = call.parser.values(QStringLiteral("program"));
        selection.all = call.parser.isSet(QStringLiteral("all"));
        if (selection.all && !selection.programs.isEmpty())
            return badInput(QStringLiteral("--all and --program ask for different things; give one"));
        // Any file may be installed when asked for; one that is not a known setup is said so.
        if (Installing::isUnknownSetup(info.absoluteFilePath()))
            printLine(stderr,
                QStringLiteral("tolvanpack: ") + info.fileName()
                    + QStringLiteral(" does not look like a setup program; running it all the same"));

        const std::unique_ptr<Session> session = Session::open();
        if (!session)
            return kFailed;
        // These are references into the session, which therefore has to outlive the work, the echo
        // and the signal handler below.
        WineProvisioning& wine = session->useCases().wine();
        Packing& packing = session->useCases().packing();
        Installing& installing = session->useCases().installing();
        PackTerms terms;
        terms.appName = name;
        terms.mode = mode;
        // The lambda holds its own copy of the terms, so they must be complete before this line: a
        // later change to the local would not reach the packing. They are set before
        // installSetup() because its packs depend on them.
        packing.setTerms([terms] { return terms; });
        // The order of the next three matters. The signal handler is given the work, so the work
        // is made first, and as locals are destroyed in reverse, the handler goes before it. The
        // echo has to be there before the install starts, or early statuses would be missed.
        const CommandWork work(session->jobs(), { &wine, &packing, &installing });
        StatusEcho echo({ &wine, &packing, &installing });
        StopOnSignals stop(work);
        installing.installSetup(info.absoluteFilePath(), selection);
        // Waits on all three together: an install also needs Wine and packing, so one of them
        // being idle does not mean that the work is over.
        echo.waitUntilSettled([&] { return wine.isBusy() || packing.isPacking() || installing.isInstalling(); });
        const Outcome& outcome = echo.outcome();
        // Said before the outcome is looked at, so that a stopped or failed install also names the
        // programs it ended.
        if (const QStringList ended = installing.programsEnded(); !ended.isEmpty()) {
            QStringList names;
            for (const QString& each : ended)
                names << shownText(each);
            printLine(stderr,
                QStringLiteral("tolvanpack: still running when the wait for the setup ran out, and ended: ")
                    + names.join(QStringLiteral(", ")));
        }
        // Stopped: the status line said so; what was packed before the signal came stays.
        if (stop.signalNumber() != 0 && outcome.failed())
            return 128 + stop.signalNumber();
        // A failure that gets here had no signal behind it: Ctrl-C (SIGINT, 2) has already
        // returned 130, and SIGTERM (15) 143. A signal that came too late to make the outcome fail
        // does not count as a failure, and the reports below still follow.
        if (outcome.failed()) {
            (void)failed(statusText(outcome));
            return exitStatusFor(outcome);
        }
        // These were left out for a reason, which is shown with each name on stderr; the programs
        // that can still be added are listed on stdout further down.
        for (const Installing::Skipped& skipped : installing.skippedPrograms())
            printLine(stderr,
                QStringLiteral("tolvanpack: not packed: ") + shownText(skipped.program.name) + QStringLiteral(" (")
                    + shownText(skipped.reason) + QLatin1Char(')'));
        // What was found and not packed, and how to add it, to the app that was made.
        QStringList left;
        for (const PrefixProgram& program : installing.programsNotPacked())
            left << shownText(program.name);
        const QString app = QFileInfo(installing.installedApp()).fileName().chopped(4);
        if (!left.isEmpty() && !app.isEmpty()) {
            printLine(stdout, QStringLiteral("Also installed: ") + left.join(QStringLiteral(", ")));
            // PROGRAM is printed as it stands, for the user to replace with a name from the line
            // above.
            printLine(stdout,
                QStringLiteral("Add one with: tolvanpack add \"") + quoteForBash(app) + QStringLiteral("\" PROGRAM"));
        }
        // Every pack of the install counts: one that failed makes the command fail.
        if (!echo.failures().isEmpty()) {
            // The outcome tested above can be a success although another pack failed: with --all
            // and three programs, one failed pack is named here and the command exits 1.
            QStringList failedApps;
            for (const Outcome& each : echo.failures())
                failedApps << shownText(each.name());
            return failed(QStringLiteral("not packed: ") + failedApps.join(QStringLiteral(", ")));
        }
        return kOk;
    }
};

} // namespace

std::unique_ptr<Command> makeInstallCommand()
{
    return std::make_unique<InstallCommand>();
}

} // namespace tolvan::cli
