// The commands that reach Wine's own tools for one app: stop and winecfg.

#include "appargument.h"
#include "command.h"
#include "session.h"

namespace tolvan::cli {

namespace {

// A command on one app's Wine: finds the app its NAME argument names, asks AppLibrary to do
// the work and prints what came of it.
class WineToolCommand : public Command {
public:
    QString usage() const override { return name() + QStringLiteral(" NAME"); }
    Operand operand() const override { return Operand::App; }

    int execute(const Invocation& call) final
    {
        const OneApp app = oneExistingApp(call, usage());
        if (!app)
            return app.status;
        return printOutcome(runOn(app.session->library(), app.bundle));
    }

protected:
    virtual Outcome runOn(AppLibrary& library, const QString& bundle) = 0;
};

class StopCommand final : public WineToolCommand {
public:
    QString name() const override { return QStringLiteral("stop"); }
    QString summary() const override
    {
        return QStringLiteral("end every Wine process of an app (wineserver -k in its prefix)");
    }
    QString description() const override
    {
        return QStringLiteral(
            "Ends every Wine process in the Wine prefix of the packed app NAME (wineserver -k). Other\n"
            "apps whose launchers share that prefix are stopped with it, and the line printed names\n"
            "them. Runs ended this way are logged as stopped, not as failures.");
    }

protected:
    Outcome runOn(AppLibrary& library, const QString& bundle) override { return library.stopNow(bundle); }
};

class WinecfgCommand final : public WineToolCommand {
public:
    QString name() const override { return QStringLiteral("winecfg"); }
    QString summary() const override { return QStringLiteral("open Wine's settings (winecfg) in an app's prefix"); }

protected:
    Outcome runOn(AppLibrary& library, const QString& bundle) override { return library.openWineSettings(bundle); }
};

} // namespace

std::unique_ptr<Command> makeStopCommand()
{
    return std::make_unique<StopCommand>();
}

std::unique_ptr<Command> makeWinecfgCommand()
{
    return std::make_unique<WinecfgCommand>();
}

} // namespace tolvan::cli
