// tolvanpack adopt: adds an existing bundle to the Library, as a drop on the window does.

#include "appargument.h"
#include "command.h"
#include "output.h"
#include "session.h"

namespace tolvan::cli {

namespace {

class AdoptCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("adopt"); }
    QString usage() const override { return QStringLiteral("adopt BUNDLE"); }
    Operand operand() const override { return Operand::Bundle; }
    QString summary() const override
    {
        return QStringLiteral("add an existing .app to the Library, as a drop on the window does");
    }
    QString description() const override
    {
        return QStringLiteral(
            "Adds the existing app bundle BUNDLE to the Library, as dropping it on the window does: it\n"
            "writes TolvanPacker's marker into it. The Library lists the apps on the Desktop only.");
    }

    int execute(const Invocation& call) override
    {
        if (call.positional.size() != 1)
            return badInput(QStringLiteral("adopt takes one bundle: tolvanpack adopt BUNDLE"));
        const QString& argument = call.positional.first();
        const std::unique_ptr<Session> session = Session::open();
        if (!session)
            return kFailed;
        const Paths& paths = session->paths();
        const Result<QString> found = existingBundle(paths, argument);
        if (!found)
            return lookupFailed(found.error());
        const QString& bundle = *found;
        if (!bundle.endsWith(QLatin1String(".app")))
            return badInput(QStringLiteral("no such app bundle: ") + argument);
        const LibraryOutcome adopted = session->library().adoptNow(bundle);
        if (adopted.failed()) {
            (void)failed(QStringLiteral("could not adopt ") + argument + QStringLiteral(": ")
                + (adopted.failure ? adopted.failure->reason : QString()));
            return exitStatusFor(adopted);
        }
        printLine(stdout, statusText(adopted));
        if (bundle.left(bundle.lastIndexOf(QLatin1Char('/'))) != paths.desktop())
            printLine(stderr,
                QStringLiteral("tolvanpack: note: the Library lists the apps on the Desktop; this one is elsewhere"));
        return kOk;
    }
};

} // namespace

std::unique_ptr<Command> makeAdoptCommand()
{
    return std::make_unique<AdoptCommand>();
}

} // namespace tolvan::cli
