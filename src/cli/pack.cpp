#include "appargument.h"
#include "command.h"
#include "output.h"
#include "session.h"
#include "statusecho.h"
#include "stoponsignals.h"

#include "base/fsname.h"
#include "base/paths.h"
#include "core/packing.h"
#include "core/wineprovisioning.h"
#include "library/apprun.h"
#include "packer/programfolder.h"
#include "wine/prefixtemplate.h"

#include <QFileInfo>

namespace tolvan::cli {

namespace {

class PackCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("pack"); }
    QString usage() const override
    {
        return QStringLiteral("pack EXE|FOLDER [--name NAME] [--mode classic|dx12] [--with-folder|--exe-only] "
                              "[--program PATH] [--no-menu-entry] [--reset-settings] [--prepare-prefix]");
    }
    QString summary() const override
    {
        return QStringLiteral("pack EXE into NAME.app on the Desktop (mode dx12 unless told)");
    }
    QString description() const override
    {
        return QStringLiteral(
            "Packs the Windows executable EXE into NAME.app on the Desktop: a launcher that runs a copy\n"
            "of EXE under Wine, in a Wine prefix of the app's own. Prints each status as the window\n"
            "shows it. A bundle of the same name is replaced; its Wine prefix is kept. The program's icon\n"
            "is stored beside the prefix and, on Linux, a menu entry that starts the app is written to\n"
            "the user's applications folder (unless --no-menu-entry). A re-pack keeps the app's settings\n"
            "(see tolvanpack settings) unless --reset-settings, and says so on a line of its own.\n"
            "\n"
            "A program that imports a DLL lying beside it is packed with its whole folder, and its app\n"
            "starts it from its own folder; --with-folder takes the folder in any case (a program that\n"
            "needs data files beside it), --exe-only never does. A FOLDER packs the program in it that\n"
            "--program names (a path relative to FOLDER), or its only program; with several and no\n"
            "--program, the command lists them and exits 2. A 32-bit program needs a Wine that runs\n"
            "32-bit programs; without one the command says what to install and exits 2. A file that is\n"
            "empty, or is no Windows program at all, is refused the same way: nothing is made.\n"
            "\n"
            "A new app's Wine prefix is made from its Wine's template right after the pack where that is\n"
            "cheap (the template exists and the disk shares its blocks with the copy), so that its first\n"
            "start is quick even when the app is opened from the file manager; --prepare-prefix makes it\n"
            "in any case, the template first (once, a minute or so) and a plain copy where blocks cannot\n"
            "be shared. Otherwise the app's first start makes it.");
    }
    QList<QCommandLineOption> options() const override
    {
        return {
            QCommandLineOption(QStringLiteral("name"),
                QStringLiteral("the app's name (default: EXE's file name without its extension)"),
                QStringLiteral("NAME")),
            QCommandLineOption(QStringLiteral("mode"),
                QStringLiteral("classic (Wine's sync switches) or dx12 (D3DMetal and MetalFX)"),
                QStringLiteral("MODE")),
            QCommandLineOption(
                QStringLiteral("with-folder"), QStringLiteral("pack the program together with the folder it lies in")),
            QCommandLineOption(QStringLiteral("exe-only"),
                QStringLiteral("pack the program alone, even when it needs a DLL from its folder")),
            QCommandLineOption(QStringLiteral("program"),
                QStringLiteral("with a FOLDER: the program in it to start, relative to FOLDER"),
                QStringLiteral("PATH")),
            QCommandLineOption(
                QStringLiteral("no-menu-entry"), QStringLiteral("write no menu entry for the app (Linux)")),
            QCommandLineOption(QStringLiteral("reset-settings"),
                QStringLiteral("give a re-packed app the default settings instead of keeping its own")),
            QCommandLineOption(QStringLiteral("prepare-prefix"),
                QStringLiteral("make the new app's Wine prefix now, whatever it costs, so that its first start is "
                               "quick")),
        };
    }
    Operand operand() const override { return Operand::Executable; }
    QStringList choicesFor(const QString& optionName) const override
    {
        if (optionName == QLatin1String("mode"))
            return modeWords();
        return {};
    }
    QString missingValue(const QString& optionName) const override
    {
        if (optionName == QLatin1String("mode"))
            return QStringLiteral("--mode needs a value (") + modeWordChoices() + QLatin1Char(')');
        return Command::missingValue(optionName);
    }

    int execute(const Invocation& call) override
    {
        const Result<Mode> chosenMode = modeOption(call.parser);
        if (!chosenMode)
            return badInput(chosenMode.error().reason);
        const Mode mode = *chosenMode;
        const QStringList& positional = call.positional;
        if (positional.isEmpty())
            return badInput(QStringLiteral("pack needs an executable: tolvanpack pack EXE"));
        if (positional.size() > 1)
            return badInput(QStringLiteral("pack takes one executable, got another: ") + positional.at(1));
        const QString& executable = positional.first();
        // The bundle refers to its copy of the executable by name inside bash text, and that
        // text is UTF-8.
        if (hasEscapedBytes(executable))
            return badInput(QStringLiteral("cannot pack a file whose name is not UTF-8: ") + executable);
        const QString name = call.parser.isSet(QStringLiteral("name"))
            ? call.parser.values(QStringLiteral("name")).constLast()
            : QString();
        // Info.plist names the app in UTF-8 XML.
        if (hasEscapedBytes(name))
            return badInput(QStringLiteral("the name is not UTF-8: ") + name);
        const QFileInfo exe(executable);
        if (!exe.exists())
            return badInput(QStringLiteral("no such file: ") + executable);
        const bool withFolder = call.parser.isSet(QStringLiteral("with-folder"));
        const bool exeOnly = call.parser.isSet(QStringLiteral("exe-only"));
        if (withFolder && exeOnly)
            return badInput(QStringLiteral("--with-folder and --exe-only ask for opposite things; give one"));
        const QString program = call.parser.isSet(QStringLiteral("program"))
            ? call.parser.values(QStringLiteral("program")).constLast()
            : QString();
        if (!program.isEmpty() && !exe.isDir())
            return badInput(
                QStringLiteral("--program is for a folder, and ") + executable + QStringLiteral(" is a file"));
        if (exe.isDir() && (withFolder || exeOnly))
            return badInput(QStringLiteral("--with-folder and --exe-only are for a program, and ") + executable
                + QStringLiteral(" is a folder"));
        const PackScope scope = withFolder ? PackScope::WithFolder : exeOnly ? PackScope::ExeOnly : PackScope::Auto;

        const std::unique_ptr<Session> session = Session::open();
        if (!session)
            return kFailed;
        Packing& packing = session->useCases().packing();
        const PackPreview preview
            = packing.preview(withoutTrailingSlash(exe.absoluteFilePath()), scope, program, PreviewDepth::Quick);
        if (exeOnly && !preview.plan.neededDlls.isEmpty()) {
            // Packed alone it will not start; the user asked for it, so it is said, not refused.
            const QString missing = preview.plan.neededDlls.join(QStringLiteral(", "));
            printLine(stderr,
                QStringLiteral("tolvanpack: ") + exe.fileName() + QStringLiteral(" imports ") + missing
                    + QStringLiteral(" from its folder; packed alone, ") + missing
                    + QStringLiteral(" will be missing"));
        }
        // What the program will lack where it runs is said, not refused: a runtime can still be
        // installed into the app's prefix once it is packed.
        for (const QString& warning : preview.warnings)
            printLine(stderr, QStringLiteral("tolvanpack: warning: ") + warning);
        WineProvisioning& wine = session->useCases().wine();
        PackTerms terms;
        terms.appName = name;
        terms.mode = mode;
        terms.withMenuEntry = !call.parser.isSet(QStringLiteral("no-menu-entry"));
        terms.resetSettings = call.parser.isSet(QStringLiteral("reset-settings"));
        packing.setTerms([terms] { return terms; });
        const CommandWork work(session->jobs(), { &wine, &packing });
        ProgressBar bar(wine, &packing);
        StatusEcho echo({ &wine, &packing });
        StopOnSignals stop(work);
        QString packedBundle;
        QObject::connect(
            &packing, &Packing::packed, &packing, [&](const QString& bundlePath) { packedBundle = bundlePath; });
        packing.pack(withoutTrailingSlash(exe.absoluteFilePath()), scope, program);
        echo.waitUntilSettled([&] { return wine.isBusy() || packing.isPacking(); });
        const Outcome& outcome = echo.outcome();
        if (!packing.packNote().isEmpty())
            printLine(stdout, packing.packNote());
        // A signal that came once the bundle was in place stopped nothing: the pack is done.
        if (stop.signalNumber() != 0 && outcome.failed())
            return 128 + stop.signalNumber();
        if (!outcome.failed() && !packedBundle.isEmpty() && stop.signalNumber() == 0) {
            if (const int status
                = prepareAhead(packing, packedBundle, call.parser.isSet(QStringLiteral("prepare-prefix")));
                status != kOk)
                return status;
        }
        // The status lines went to standard output with the rest; a failure is also said on
        // standard error, where a script looks for it.
        if (outcome.failed())
            (void)failed(statusText(outcome));
        // A program whose folder went with it because of a DLL, where that folder can never be
        // packed (the program lies on the Desktop): alone it can.
        if (outcome.failed() && !exe.isDir() && !exeOnly && outcome.failure()
            && outcome.failure() == packing.folderRefusal(exe.absolutePath()))
            printLine(stderr,
                QStringLiteral("tolvanpack: to pack ") + exe.fileName() + QStringLiteral(" without its folder, ")
                    + (withFolder ? QStringLiteral("leave out --with-folder")
                                  : QStringLiteral("add --exe-only (a DLL it needs will then be missing)")));
        // A folder with several programs: the choices, one a line, as --program takes them.
        // (Not for a folder that can never be packed: refusing "/" must not walk it after all.)
        if (outcome.failed() && exe.isDir() && program.isEmpty() && outcome.failure()) {
            const QStringList programs = packing.programChoices(exe.absoluteFilePath(), *outcome.failure());
            if (!programs.isEmpty()) {
                printLine(stderr, QStringLiteral("tolvanpack: choose one with --program:"));
                for (const QString& each : programs)
                    printLine(stderr, QStringLiteral("  ") + each);
            }
        }
        return exitStatusFor(outcome);
    }

private:
    // The packed app's prefix from its Wine's template, now: where it is cheap, or, when asked,
    // whatever it costs. Ctrl-C gives it up (the app is packed; its first start makes the prefix).
    static int prepareAhead(const Packing& packing, const QString& bundle, bool asked)
    {
        const QString name = appNameOf(bundle);
        std::optional<AheadResult> made;
        const int signal = runStoppably([&](const std::atomic<bool>* stop) {
            made = packing.prepareAheadNow(
                bundle, AheadCosts { asked, asked },
                [] { printLine(stdout, statusText(PrefixOutcome { PrefixOutcome::Kind::PreparingWindows })); }, stop);
        });
        if (!made)
            return kOk;
        const AheadResult& result = *made;
        if (signal != 0) {
            (void)failed(QStringLiteral("preparing Windows was stopped; ") + name
                + QStringLiteral(".app is packed, and its first start makes its prefix"));
            return 128 + signal;
        }
        const std::optional<Failure>& why = result.templateFailed ? result.templateFailed : result.copyFailed;
        if (why) {
            const QString text = statusText(PrefixOutcome {
                PrefixOutcome::Kind::WindowsNotPrepared, result.templateFailed ? QString() : name, *why });
            // Asked for and not done is a failure; otherwise the pack is all that was asked.
            if (asked)
                return failed(text);
            printLine(stderr, QStringLiteral("tolvanpack: warning: ") + text);
            return kOk;
        }
        if (asked && result.made)
            printLine(stdout, QStringLiteral("Prepared Windows for ") + name);
        return kOk;
    }
};

} // namespace

std::unique_ptr<Command> makePackCommand()
{
    return std::make_unique<PackCommand>();
}

} // namespace tolvan::cli
