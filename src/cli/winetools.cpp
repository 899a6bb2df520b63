// The commands that reach Wine's own tools for one app: stop and winecfg.

#include "appargument.h"
#include "command.h"
#include "output.h"
#include "session.h"

#include "app/packermodel.h"

#include <variant>

namespace tolvan::cli {

namespace {

// The app a NAME argument names and its Wine, or the exit status of why there is none.
struct AppAndWine {
    QString bundle;
    AppWine wine;
};
std::variant<AppAndWine, int> resolve(const Command& command, const Invocation& call, const PackerModel& model)
{
    if (call.positional.size() != 1)
        return badInput(command.name() + QStringLiteral(" takes one app: tolvanpack ") + command.name() + QStringLiteral(" NAME"));
    const QString bundle = bundleForArgument(model.services().paths, call.positional.first());
    if (!isBundleFolder(bundle))
        return badInput(QStringLiteral("no such app bundle: ") + bundle);
    const std::optional<AppWine> wine = model.appWine(bundle);
    if (!wine)
        return failed(QStringLiteral("no Wine executable was found"));
    return AppAndWine{bundle, *wine};
}

class StopCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("stop"); }
    QString usage() const override { return QStringLiteral("stop NAME"); }
    QString summary() const override { return QStringLiteral("end every Wine process of an app (wineserver -k in its prefix)"); }

    int execute(const Invocation& call) override
    {
        std::optional<Services> services = currentUserServices();
        if (!services)
            return kFailed;
        PackerModel model(std::move(*services));
        const auto app = resolve(*this, call, model);
        if (const int* status = std::get_if<int>(&app))
            return *status;
        const AppAndWine& found = std::get<AppAndWine>(app);
        const Result<int> stopped = runAndWait(stopCall(found.wine));
        if (!stopped)
            return failed(QStringLiteral("could not stop ") + appNameOf(found.bundle) + QStringLiteral(": ") + stopped.error().reason);
        // wineserver -k says 1 when no server runs for the prefix: nothing was left to stop.
        if (*stopped == 0)
            printLine(stdout, QStringLiteral("Stopped ") + appNameOf(found.bundle));
        else if (*stopped == 1)
            printLine(stdout, appNameOf(found.bundle) + QStringLiteral(" was not running"));
        else
            return failed(QStringLiteral("wineserver -k ended with status ") + QString::number(*stopped));
        return kOk;
    }
};

class WinecfgCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("winecfg"); }
    QString usage() const override { return QStringLiteral("winecfg NAME"); }
    QString summary() const override { return QStringLiteral("open Wine's settings (winecfg) in an app's prefix"); }

    int execute(const Invocation& call) override
    {
        std::optional<Services> services = currentUserServices();
        if (!services)
            return kFailed;
        PackerModel model(std::move(*services));
        const auto app = resolve(*this, call, model);
        if (const int* status = std::get_if<int>(&app))
            return *status;
        const AppAndWine& found = std::get<AppAndWine>(app);
        const Result<> started = startDetached(winecfgCall(found.wine));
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
