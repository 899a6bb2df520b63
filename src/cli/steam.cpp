#include "command.h"
#include "output.h"
#include "session.h"
#include "statusecho.h"
#include "stoponsignals.h"

#include "core/steamsetup.h"
#include "core/wineprovisioning.h"

#include <QCoreApplication>

#include <functional>
#include <memory>

namespace tolvan::cli {

namespace {

class SteamCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("steam"); }
    QString usage() const override { return QStringLiteral("steam"); }
    QString summary() const override
    {
        return QStringLiteral("start Steam Online: open Steam Tolvan.app, or run Steam in its bottle,\n"
                              "installing it first; returns once Steam has been started");
    }

    // Waits until Steam has started (see SteamSetup::start()): exit 0 then, 1 when Wine, the
    // start or the install failed.
    int execute(const Invocation& call) override
    {
        if (!call.positional.isEmpty())
            return badInput(QStringLiteral("steam takes no arguments"));

        std::optional<Services> found = currentUserServices();
        if (!found)
            return kFailed;
        Services services = std::move(*found);
        // The Steam command runs for as long as Steam does; the command line returns once it is
        // under way, which only its runner can tell. The listener is set before any command runs.
        auto listener = std::make_shared<std::function<void(bool)>>();
        services.runner = std::make_shared<BashRunner>([listener](bool started) {
            if (*listener)
                (*listener)(started);
        });
        Session session(std::move(services));
        WineProvisioning& wine = session.useCases().wine();
        SteamSetup& steam = session.useCases().steam();
        *listener = steam.commandStartListener();

        const CommandWork work(session.jobs(), { &wine, &steam });
        ProgressBar bar(wine);
        StatusEcho echo({ &wine, &steam });
        StopOnSignals stop(work);
        steam.launchSteam();
        echo.waitUntilSettled([&] { return wine.isBusy(); });
        if (stop.signalNumber() != 0)
            return 128 + stop.signalNumber();
        // The thread that runs Steam's command must not die with this process before it is under way.
        QObject::connect(&steam, &UseCase::stateChanged, &steam, [] { QCoreApplication::exit(0); });
        while (steam.start() == SteamSetup::Start::Pending)
            QCoreApplication::exec();
        if (stop.signalNumber() != 0)
            return 128 + stop.signalNumber();
        return steam.start() == SteamSetup::Start::Started ? kOk : kFailed;
    }
};

} // namespace

std::unique_ptr<Command> makeSteamCommand()
{
    return std::make_unique<SteamCommand>();
}

} // namespace tolvan::cli
