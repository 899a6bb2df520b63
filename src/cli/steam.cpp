#include "command.h"
#include "output.h"
#include "session.h"
#include "statusecho.h"
#include "stoponsignals.h"

#include "base/fileops.h"
#include "core/steamsetup.h"
#include "core/wineprovisioning.h"
#include "steam/steamcommand.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>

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

    // Waits for what a terminal user means by "Steam has started": the launcher app was
    // opened; the Steam command is running; or, for a first install, the installer has put
    // steam.exe into the bottle (the command goes on to start Steam by itself) or the install
    // has ended. Exit 0 then, 1 when Wine or the install failed.
    int execute(const Invocation& call) override
    {
        if (!call.positional.isEmpty())
            return badInput(QStringLiteral("steam takes no arguments"));

        // Only the Steam command counts as the start: a Wine download before it runs bash too.
        // SteamSetup reports LaunchingSteam on the main thread before it hands the command to a
        // thread.
        enum class Start { NotArmed, Pending, Started, Failed };
        auto start = std::make_shared<std::atomic<Start>>(Start::NotArmed);
        JobRunner jobs;
        std::optional<Services> found = currentUserServices(jobs);
        if (!found)
            return kFailed;
        Services services = std::move(*found);
        const MainThreadPoster postToMain = services.postToMain;
        // The Steam command runs for as long as Steam does; the command line returns once it is
        // under way, and must not return before, or the thread that starts it would die with the
        // process.
        services.runner = std::make_shared<BashRunner>([start, postToMain](bool started) {
            Start expected = Start::Pending;
            if (start->compare_exchange_strong(expected, started ? Start::Started : Start::Failed))
                postToMain([] { QCoreApplication::exit(0); });
        });
        const QString bottleExecutable = steamExecutableIn(steamBottle(services.paths));
        WineProvisioning wine(services);
        SteamSetup steam(std::move(services), wine);
        QObject::connect(&steam, &UseCase::reported, &steam, [start](const Outcome& outcome) {
            if (outcome.kind == Outcome::Kind::LaunchingSteam) {
                Start expected = Start::NotArmed;
                start->compare_exchange_strong(expected, Start::Pending);
            }
        });

        const CommandWork work(jobs, { &wine, &steam });
        ProgressBar bar(wine);
        StatusEcho echo({ &wine, &steam });
        StopOnSignals stop(work);
        steam.launchSteam();
        echo.waitUntilSettled([&] { return wine.isBusy(); });
        if (stop.signalNumber() != 0)
            return 128 + stop.signalNumber();

        const Outcome::Kind outcome = echo.outcome().kind;
        if (outcome == Outcome::Kind::OpeningSteamApp)
            return kOk;
        if (outcome == Outcome::Kind::LaunchingSteam) {
            while (*start == Start::Pending)
                QCoreApplication::exec();
            return *start == Start::Started ? kOk : kFailed;
        }
        if (outcome != Outcome::Kind::InstallingSteam)
            return kFailed;

        bool installEnded = false;
        QObject::connect(&steam, &SteamSetup::steamInstallEnded, &steam, [&installEnded] {
            installEnded = true;
            QCoreApplication::exit(0);
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [&bottleExecutable] {
            if (pathExists(bottleExecutable))
                QCoreApplication::exit(0);
        });
        poll.start(250);
        while (!installEnded && !pathExists(bottleExecutable))
            QCoreApplication::exec();
        if (stop.signalNumber() != 0)
            return 128 + stop.signalNumber();
        return pathExists(bottleExecutable) ? kOk : kFailed;
    }
};

} // namespace

std::unique_ptr<Command> makeSteamCommand()
{
    return std::make_unique<SteamCommand>();
}

} // namespace tolvan::cli
