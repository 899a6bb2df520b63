#include "command.h"
#include "output.h"

#include "base/fsname.h"
#include "base/result.h"
#include "library/appdiscovery.h"

#include <cerrno>

namespace tolvan::cli {

namespace {

class ListCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("list"); }
    QString usage() const override { return QStringLiteral("list [-0]"); }
    QString summary() const override { return QStringLiteral("print the packed apps on the Desktop, one path a line"); }
    QString description() const override
    {
        return QStringLiteral(
            "Prints the path of each packed app on the Desktop, one a line, exactly as the file system\n"
            "holds it, so that it can be handed back to tolvanpack launch. A path with a line break in\n"
            "it cannot be told apart in lines: it is left out with a warning (exit status 1) unless -0\n"
            "is given. A missing Desktop lists nothing; one that cannot be read is an error.");
    }
    QList<QCommandLineOption> options() const override
    {
        return {QCommandLineOption({QStringLiteral("0"), QStringLiteral("null")},
                                   QStringLiteral("end each path with a NUL byte instead of a line feed"))};
    }

    int execute(const Invocation& call) override
    {
        if (!call.positional.isEmpty())
            return badInput(QStringLiteral("list takes no arguments"));
        const bool nul = call.parser.isSet(QStringLiteral("null"));
        const Result<Paths> home = Paths::forCurrentUser();
        if (!home)
            return failed(home.error().reason);
        const Paths& paths = *home;
        const PackedAppListing listing = listPackedApps(paths);
        if (listing.error != 0 && listing.error != ENOENT)
            return failed(QStringLiteral("cannot read the Desktop folder ") + paths.desktop() + QStringLiteral(": ")
                          + describeFileError(listing.error));
        int status = kOk;
        for (const QByteArray& app : listing.apps) {
            if (nul) {
                printBytes(stdout, app + '\0');
            } else if (app.contains('\n')) {
                status = failed(QStringLiteral("left out a path with a line break (use -0 to list it): ")
                                + decodeFsName(app).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
            } else {
                printBytes(stdout, app + '\n');
            }
        }
        return status;
    }
};

}  // namespace

std::unique_ptr<Command> makeListCommand()
{
    return std::make_unique<ListCommand>();
}

}  // namespace tolvan::cli
