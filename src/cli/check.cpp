#include "appargument.h"
#include "command.h"
#include "output.h"
#include "session.h"

#include "core/programcheck.h"

#include <QFileInfo>

namespace tolvan::cli {

namespace {

class CheckCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("check"); }
    QString usage() const override { return QStringLiteral("check EXE|NAME [--json]"); }
    QString summary() const override
    {
        return QStringLiteral("say what a program needs and lacks to start under Wine");
    }
    QString description() const override
    {
        return QStringLiteral(
            "Checks the Windows program EXE, or the program of the packed app NAME (the name of an app\n"
            "on the Desktop, or a path to a bundle), against where it runs: the DLLs it imports and\n"
            "those its own DLLs import, looked up where Wine looks (the program's folder, the app's\n"
            "prefix, Wine's own DLLs, the app's DLL overrides). Prints what it found, one a line, the\n"
            "most likely cause of a failed start first, or \"no problem found\": DLLs that are missing\n"
            "(with the runtime that ships a known one), of the wrong width, or that lack a function;\n"
            ".NET programs and whether Wine Mono is there; 32-bit programs without a Wine for them.\n"
            "Exits 0 when nothing was found, 1 when something was, 2 when EXE or NAME cannot be checked.");
    }
    QList<QCommandLineOption> options() const override
    {
        return { QCommandLineOption(QStringLiteral("json"), QStringLiteral("print the findings as JSON, for tools")) };
    }
    Operand operand() const override { return Operand::App; }

    int execute(const Invocation& call) override
    {
        if (call.positional.size() != 1)
            return badInput(QStringLiteral("check takes one program or app: tolvanpack check EXE|NAME"));
        const QString& argument = call.positional.first();
        const std::unique_ptr<Session> session = Session::open();
        if (!session)
            return kFailed;
        const QFileInfo file(argument);
        Result<ProgramCheck> checked = failure(FailureKind::Missing, QString());
        if (file.isFile()) {
            checked = checkProgram(checkPlaceOfProgram(session->paths(), file.absoluteFilePath()));
        } else {
            const Result<QString> bundle = existingBundle(session->paths(), argument);
            if (!bundle)
                return lookupFailed(bundle.error());
            checked = session->library().checkNow(*bundle);
        }
        if (!checked)
            return badInput(QStringLiteral("cannot check ") + argument + QStringLiteral(": ") + checked.error().reason);
        if (call.parser.isSet(QStringLiteral("json")))
            printBytes(stdout, checked->toJson() + '\n');
        else
            for (const QString& line : checked->lines())
                printLine(stdout, line);
        return checked->hasProblems() ? kFailed : kOk;
    }
};

} // namespace

std::unique_ptr<Command> makeCheckCommand()
{
    return std::make_unique<CheckCommand>();
}

} // namespace tolvan::cli
