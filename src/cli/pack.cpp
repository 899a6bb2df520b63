#include "command.h"
#include "output.h"
#include "session.h"
#include "statusecho.h"
#include "stoponsignals.h"

#include "base/fsname.h"

#include <QFileInfo>

namespace tolvan::cli {

namespace {

class PackCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("pack"); }
    QString usage() const override
    {
        return QStringLiteral("pack EXE [--name NAME] [--mode classic|dx12] [--no-menu-entry] [--reset-settings]");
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
            "(see tolvanpack settings) unless --reset-settings, and says so on a line of its own.");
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
            QCommandLineOption(QStringLiteral("no-menu-entry"),
                               QStringLiteral("write no menu entry for the app (Linux)")),
            QCommandLineOption(QStringLiteral("reset-settings"),
                               QStringLiteral("give a re-packed app the default settings instead of keeping its own")),
        };
    }
    Operand operand() const override { return Operand::Executable; }
    QStringList choicesFor(const QString& optionName) const override
    {
        if (optionName == QLatin1String("mode"))
            return {QStringLiteral("classic"), QStringLiteral("dx12")};
        return {};
    }
    QString missingValue(const QString& optionName) const override
    {
        if (optionName == QLatin1String("mode"))
            return QStringLiteral("--mode needs a value (classic or dx12)");
        return Command::missingValue(optionName);
    }

    int execute(const Invocation& call) override
    {
        Mode mode = Mode::Dx12Metal;
        if (call.parser.isSet(QStringLiteral("mode"))) {
            const QString value = call.parser.values(QStringLiteral("mode")).constLast();
            if (value == QLatin1String("classic"))
                mode = Mode::Classic;
            else if (value != QLatin1String("dx12"))
                return badInput(QStringLiteral("unknown mode \"") + value + QStringLiteral("\" (use classic or dx12)"));
        }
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
        const QString name =
            call.parser.isSet(QStringLiteral("name")) ? call.parser.values(QStringLiteral("name")).constLast() : QString();
        // Info.plist names the app in UTF-8 XML.
        if (hasEscapedBytes(name))
            return badInput(QStringLiteral("the name is not UTF-8: ") + name);
        const QFileInfo exe(executable);
        if (!exe.exists())
            return badInput(QStringLiteral("no such file: ") + executable);

        std::optional<Services> services = currentUserServices();
        if (!services)
            return kFailed;
        PackerModel model(std::move(*services));
        ProgressBar bar(model);
        StatusEcho echo(model);
        StopOnSignals stop(model);
        model.setExeURL(QUrl::fromLocalFile(exe.absoluteFilePath()));
        model.setAppName(name);
        model.setMode(mode);
        model.setWritesMenuEntries(!call.parser.isSet(QStringLiteral("no-menu-entry")));
        model.setResetsSettings(call.parser.isSet(QStringLiteral("reset-settings")));
        model.pack();
        echo.waitUntilSettled();
        const Outcome& outcome = model.outcome();
        if (!model.packNote().isEmpty())
            printLine(stdout, model.packNote());
        // A signal that came once the bundle was in place stopped nothing: the pack is done.
        if (stop.signalNumber() != 0 && outcome.failed())
            return 128 + stop.signalNumber();
        // The status lines went to standard output with the rest; a failure is also said on
        // standard error, where a script looks for it.
        if (outcome.failed())
            (void)failed(statusText(outcome));
        return exitStatusFor(outcome);
    }
};

}  // namespace

std::unique_ptr<Command> makePackCommand()
{
    return std::make_unique<PackCommand>();
}

}  // namespace tolvan::cli
