#include "command.h"
#include "output.h"
#include "session.h"

#include "app/packermodel.h"

#include <QFileInfo>

namespace tolvan::cli {

namespace {

class LaunchCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("launch"); }
    QString usage() const override { return QStringLiteral("launch BUNDLE"); }
    QString summary() const override { return QStringLiteral("open a packed app as the Library's Launch button does"); }
    QString description() const override
    {
        return QStringLiteral(
            "Starts the packed app BUNDLE as the Library's Launch button does and returns at once; the\n"
            "app runs on by itself.");
    }

    int execute(const Invocation& call) override
    {
        if (call.positional.size() != 1)
            return badInput(QStringLiteral("launch takes one bundle: tolvanpack launch BUNDLE"));
        const QString& path = call.positional.first();
        const QFileInfo bundle(path);
        if (!bundle.isDir())
            return badInput(QStringLiteral("no such app bundle: ") + path);
        std::optional<Services> services = currentUserServices();
        if (!services)
            return kFailed;
        PackerModel model(std::move(*services));
        const Result<> opened = model.openApp(QUrl::fromLocalFile(bundle.absoluteFilePath()));
        if (!opened)
            return failed(QStringLiteral("could not open ") + path + QStringLiteral(": ") + opened.error().reason);
        return kOk;
    }
};

}  // namespace

std::unique_ptr<Command> makeLaunchCommand()
{
    return std::make_unique<LaunchCommand>();
}

}  // namespace tolvan::cli
