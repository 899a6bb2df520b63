// tolvanpack export and import: an app with its Wine prefix in one file, and back.

#include "appargument.h"
#include "command.h"
#include "output.h"
#include "session.h"
#include "stoponsignals.h"

#include "base/fsname.h"
#include "core/apptransfer.h"
#include "library/apprun.h"

#include <QLocale>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>

#include <poll.h>
#include <unistd.h>

namespace tolvan::cli {

namespace {

// A name or reason on one line: a line break in it would make one line look like two.
QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QStringLiteral("\\n")).replace(QLatin1Char('\r'), QStringLiteral("\\r"));
}

// Runs work on a thread of its own while this one watches for Ctrl-C and SIGTERM (which stop
// the work, and it cleans up before it returns) and draws the progress in bytes on a terminal.
// Returns the signal that stopped the work, 0 when none did.
int runStoppable(const std::function<void(const TransferControl&)>& work)
{
    std::atomic<qint64> done { 0 };
    std::atomic<qint64> total { 0 };
    const bool drawing = ::isatty(2);
    QByteArray shown;
    const int stoppedBy = runStoppably(
        [&](const std::atomic<bool>* stop) {
            TransferControl control;
            control.cancelled = stop;
            control.progress = [&](qint64 now, qint64 all) {
                done = now;
                total = all;
            };
            work(control);
        },
        [&] {
            if (!drawing || total <= 0)
                return;
            const QLocale c = QLocale::c();
            const qint64 percent = done * 100 / total;
            const QByteArray line = "\r" + QByteArray::number(percent) + "% ("
                + c.formattedDataSize(done, 1, QLocale::DataSizeTraditionalFormat).toUtf8() + " of "
                + c.formattedDataSize(total, 1, QLocale::DataSizeTraditionalFormat).toUtf8() + ")\033[K";
            if (line != shown) {
                std::fputs(line.constData(), stderr);
                std::fflush(stderr);
                shown = line;
            }
        });
    if (!shown.isEmpty()) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    return stoppedBy;
}

class ExportCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("export"); }
    QString usage() const override { return QStringLiteral("export NAME [-o FILE] [--without-user-data]"); }
    QString summary() const override
    {
        return QStringLiteral("write a packed app with its Wine prefix into one NAME.tolvanapp file");
    }
    QString description() const override
    {
        return QStringLiteral(
            "Writes the packed app NAME, its Wine prefix and its settings into NAME.tolvanapp in the\n"
            "working folder (or FILE): a tar file compressed with zstd, whose first item is a manifest\n"
            "with each file's size and SHA-256. The other apps on the Desktop that share the prefix go\n"
            "with it. Caches and the prefix's drives are left out; --without-user-data also leaves out\n"
            "the Documents, Desktop, Downloads, Music, Pictures and Videos of the prefix's user (the\n"
            "programs' own settings stay). Ctrl-C stops it and leaves no file. Take the file to another\n"
            "machine or account and bring it back with tolvanpack import.");
    }
    QList<QCommandLineOption> options() const override
    {
        return {
            QCommandLineOption({ QStringLiteral("o"), QStringLiteral("output") },
                QStringLiteral("the file to write (default: NAME.tolvanapp here)"), QStringLiteral("FILE")),
            QCommandLineOption(QStringLiteral("without-user-data"),
                QStringLiteral("leave out the user's own files in the prefix (Documents, Desktop, ...)")),
        };
    }
    Operand operand() const override { return Operand::App; }

    int execute(const Invocation& call) override
    {
        OneApp app = oneExistingApp(call, usage());
        if (!app)
            return app.status;
        ExportRequest request;
        request.bundlePath = app.bundle;
        if (call.parser.isSet(QStringLiteral("output")))
            request.outputFile = call.parser.values(QStringLiteral("output")).constLast();
        request.withoutUserData = call.parser.isSet(QStringLiteral("without-user-data"));
        const Paths paths = app.session->paths();
        std::optional<Result<Exported>> result;
        const int signal
            = runStoppable([&](const TransferControl& control) { result = exportApp(paths, request, control); });
        if (!*result) {
            const Failure& why = result->error();
            (void)failed(QStringLiteral("cannot export ") + oneLine(appNameOf(app.bundle)) + QStringLiteral(": ")
                + oneLine(why.reason));
            if (signal != 0 && why.kind == FailureKind::Interrupted)
                return 128 + signal;
            return exitStatusFor(why);
        }
        const Exported& exported = **result;
        for (const QString& left : exported.leftOut)
            printLine(stdout, QStringLiteral("Left out (cannot travel): ") + oneLine(left));
        QStringList names;
        for (const TransferApp& each : exported.manifest.apps)
            names << each.name;
        printLine(stdout,
            QStringLiteral("Exported ") + oneLine(names.join(QStringLiteral(", "))) + QStringLiteral(" to ")
                + oneLine(exported.file));
        return kOk;
    }
};

class ImportCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("import"); }
    QString usage() const override { return QStringLiteral("import FILE [--name NEW] [--no-menu-entry]"); }
    QString summary() const override
    {
        return QStringLiteral("put an app exported with tolvanpack export on the Desktop, with its Wine prefix");
    }
    QString description() const override
    {
        return QStringLiteral(
            "Reads the .tolvanapp FILE that tolvanpack export wrote and puts its apps on the Desktop and\n"
            "its Wine prefix beside the others, made this user's: the old user's folder of the prefix\n"
            "and the old home's paths in its registry and in the launchers become this account's. The\n"
            "apps keep their settings. A file made by a newer TolvanPacker, or whose prefix this Wine\n"
            "cannot run, is refused; so is the whole file when anything in it is not what its manifest\n"
            "says (a path out of the app, a link, a device, a size or checksum). An app of the same name\n"
            "is never replaced: give the import another name with --name. Whatever stops or fails\n"
            "leaves nothing behind.");
    }
    QList<QCommandLineOption> options() const override
    {
        return {
            QCommandLineOption(
                QStringLiteral("name"), QStringLiteral("the name the imported app takes"), QStringLiteral("NEW")),
            QCommandLineOption(
                QStringLiteral("no-menu-entry"), QStringLiteral("write no menu entry for the app (Linux)")),
        };
    }

    int execute(const Invocation& call) override
    {
        if (call.positional.size() != 1)
            return badInput(QStringLiteral("import takes one file: tolvanpack ") + usage());
        ImportRequest request;
        request.file = call.positional.first();
        if (call.parser.isSet(QStringLiteral("name")))
            request.newName = call.parser.values(QStringLiteral("name")).constLast();
        if (hasEscapedBytes(request.newName))
            return badInput(QStringLiteral("the name is not UTF-8: ") + request.newName);
        request.withMenuEntry = !call.parser.isSet(QStringLiteral("no-menu-entry"));
        const std::unique_ptr<Session> session = Session::open();
        if (!session)
            return kFailed;
        const Paths paths = session->paths();
        std::optional<Result<Imported>> result;
        const int signal
            = runStoppable([&](const TransferControl& control) { result = importApp(paths, request, control); });
        if (!*result) {
            const Failure& why = result->error();
            (void)failed(
                QStringLiteral("cannot import ") + oneLine(request.file) + QStringLiteral(": ") + oneLine(why.reason));
            if (signal != 0 && why.kind == FailureKind::Interrupted)
                return 128 + signal;
            return exitStatusFor(why);
        }
        const Imported& imported = **result;
        for (const QString& bundle : imported.bundles)
            printLine(stdout, QStringLiteral("Imported ") + oneLine(bundle));
        printLine(stdout, QStringLiteral("Its Wine prefix: ") + oneLine(imported.prefix));
        for (const QString& note : imported.notes)
            printLine(stderr, QStringLiteral("tolvanpack: ") + oneLine(note));
        return kOk;
    }
};

} // namespace

std::unique_ptr<Command> makeExportCommand()
{
    return std::make_unique<ExportCommand>();
}

std::unique_ptr<Command> makeImportCommand()
{
    return std::make_unique<ImportCommand>();
}

} // namespace tolvan::cli
