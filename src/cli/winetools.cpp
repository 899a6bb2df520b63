// The commands that reach Wine's own tools for one app: stop and winecfg.

#include "appargument.h"
#include "command.h"
#include "output.h"
#include "session.h"

#include "app/packermodel.h"


namespace tolvan::cli {

namespace {

// A command on one app's Wine: finds the app a NAME argument names and its Wine and prefix,
// then runs on them.
class WineToolCommand : public Command {
public:
    QString usage() const override { return name() + QStringLiteral(" NAME"); }
    Operand operand() const override { return Operand::App; }

    int execute(const Invocation& call) final
    {
        if (call.positional.size() != 1)
            return badInput(name() + QStringLiteral(" takes one app: tolvanpack ") + usage());
        std::optional<Services> services = currentUserServices();
        if (!services)
            return kFailed;
        PackerModel model(std::move(*services));
        const Result<QString> found = existingBundle(model.services().paths, call.positional.first());
        if (!found)
            return lookupFailed(found.error());
        const QString& bundle = *found;
        const std::optional<AppWine> wine = model.appWine(bundle);
        if (!wine)
            return failed(QStringLiteral("no Wine executable was found"));
        return runOn(appNameOf(bundle), *wine);
    }

protected:
    virtual int runOn(const QString& appName, const AppWine& wine) = 0;
};

class StopCommand final : public WineToolCommand {
public:
    QString name() const override { return QStringLiteral("stop"); }
    QString summary() const override { return QStringLiteral("end every Wine process of an app (wineserver -k in its prefix)"); }

protected:
    int runOn(const QString& appName, const AppWine& wine) override
    {
        const Result<int> stopped = runAndWait(stopCall(wine));
        if (!stopped)
            return failed(QStringLiteral("could not stop ") + appName + QStringLiteral(": ") + stopped.error().reason);
        // wineserver -k says 1 when no server runs for the prefix: nothing was left to stop.
        if (*stopped == 0)
            printLine(stdout, QStringLiteral("Stopped ") + appName);
        else if (*stopped == 1)
            printLine(stdout, appName + QStringLiteral(" was not running"));
        else
            return failed(QStringLiteral("wineserver -k ended with status ") + QString::number(*stopped));
        return kOk;
    }
};

class WinecfgCommand final : public WineToolCommand {
public:
    QString name() const override { return QStringLiteral("winecfg"); }
    QString summary() const override { return QStringLiteral("open Wine's settings (winecfg) in an app's prefix"); }

protected:
    int runOn(const QString&, const AppWine& wine) override
    {
        const Result<> started = startDetached(winecfgCall(wine));
        if (!started)
            return failed(QStringLiteral("could not open Wine settings: ") + started.error().reason);
        return kOk;
    }
};

}  // namespace

std::unique_ptr<Command> makeStopCommand()
{
    return std::make_unique<StopCommand>();
}

std::unique_ptr<Command> makeWinecfgCommand()
{
    return std::make_unique<WinecfgCommand>();
}

}  // namespace tolvan::cli
