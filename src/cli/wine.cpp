#include "command.h"
#include "output.h"
#include "session.h"
#include "statusecho.h"
#include "stoponsignals.h"

#include "core/wineprovisioning.h"

#include <optional>

namespace tolvan::cli {

namespace {

class WineCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("wine"); }
    QString usage() const override { return QStringLiteral("wine [--all]"); }
    QString summary() const override
    {
        return QStringLiteral("print the path of the Wine executable that will be used");
    }
    QString description() const override
    {
        return QStringLiteral(
            "Prints the path of the Wine executable that packing and Steam Online use, downloading a\n"
            "Wine runtime first when none is installed and the build knows where to get one.\n"
            "With --all, lists every Wine executable that discovery finds, one a line, the one it\n"
            "picks first; any of them can be chosen for an app (tolvanpack settings NAME --wine PATH).\n"
            "Nothing is downloaded then.");
    }
    QList<QCommandLineOption> options() const override
    {
        return { QCommandLineOption(
            QStringLiteral("all"), QStringLiteral("list every Wine that is found, the first one first")) };
    }

    int execute(const Invocation& call) override
    {
        if (!call.positional.isEmpty())
            return badInput(QStringLiteral("wine takes no arguments"));
        const std::unique_ptr<Session> session = Session::open();
        if (!session)
            return kFailed;
        WineProvisioning& wine = session->useCases().wine();
        if (call.parser.isSet(QStringLiteral("all"))) {
            const QStringList wines = wine.allWines();
            if (wines.isEmpty())
                return failed(QStringLiteral("no Wine executable was found"));
            for (const QString& each : wines)
                printLine(stdout, each);
            return kOk;
        }
        // A download is drawn and stopped as pack's and steam's are: Ctrl-C ends curl with it.
        const CommandWork work(session->jobs(), { &wine });
        ProgressBar bar(wine);
        StatusEcho echo({ &wine });
        StopOnSignals stop(work);
        std::optional<QString> found;
        wine.ensureWineThen([&found](const QString& winePath) { found = winePath; });
        echo.waitUntilSettled([&] { return wine.isBusy(); });
        if (stop.signalNumber() != 0)
            return 128 + stop.signalNumber();
        // A failed download has said why already; a second line would only repeat it.
        if (!found && !echo.failures().isEmpty())
            return kFailed;
        if (!found)
            return failed(QStringLiteral("no Wine executable was found"));
        printLine(stdout, *found);
        return kOk;
    }
};

} // namespace

std::unique_ptr<Command> makeWineCommand()
{
    return std::make_unique<WineCommand>();
}

} // namespace tolvan::cli
