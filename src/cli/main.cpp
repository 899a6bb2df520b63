// tolvanpack: the command-line front end. It drives the same PackerModel as the window, prints
// every new status text on its own line, and exits once the operation has settled.

#include "app/packermodel.h"
#include "base/fileops.h"
#include "steam/steamcommand.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <optional>

using tolvan::PackerModel;

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kBadInput = 2;

const char* const kUsage =
    "Usage: tolvanpack COMMAND [ARGUMENTS]\n"
    "\n"
    "Turns a Windows executable into an app bundle on the Desktop that runs it under Wine.\n"
    "\n"
    "Commands:\n"
    "  pack EXE [--name NAME] [--mode classic|dx12]\n"
    "                   pack EXE into NAME.app on the Desktop (mode dx12 unless told)\n"
    "  list             print the packed apps on the Desktop, one path a line\n"
    "  wine             print the path of the Wine executable that will be used\n"
    "  launch BUNDLE    open a packed app as the Library's Launch button does\n"
    "  steam            start Steam Online: open Steam Tolvan.app, or run Steam in its bottle,\n"
    "                   installing it first; returns once Steam has been started\n"
    "\n"
    "Options:\n"
    "  -h, --help       show this help and exit\n"
    "  -v, --version    show the version and exit\n"
    "\n"
    "Exit status: 0 when the command did what was asked, 1 when it failed, 2 on bad input.\n";

void printLine(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The exit status an operation's outcome stands for: an input that cannot be packed as it is is
// bad input, like a missing file.
int exitStatusFor(const tolvan::Outcome& outcome)
{
    if (!outcome.failed())
        return kOk;
    if (outcome.failure && outcome.failure->kind == tolvan::FailureKind::Refused)
        return kBadInput;
    return kFailed;
}

int badInput(const QString& message)
{
    printLine(stderr, QStringLiteral("tolvanpack: ") + message);
    return kBadInput;
}

// Prints each new status text and tells when the model has nothing running any more.
class StatusEcho {
public:
    explicit StatusEcho(PackerModel& model) : m_model(model), m_last(model.status())
    {
        QObject::connect(&model, &PackerModel::changed, [this] { echo(); });
    }

    void echo()
    {
        if (m_model.status() != m_last) {
            m_last = m_model.status();
            printLine(stdout, m_last);
        }
    }

    // Runs the event loop until no download is running. The work that follows a download (the
    // continuation) runs in the same main-thread job that clears isBusy, so it is done by the
    // time a zero-delay timer fires after it.
    void waitUntilSettled()
    {
        if (!m_model.isBusy())
            return;
        QObject::connect(&m_model, &PackerModel::changed, [this] {
            if (!m_model.isBusy())
                QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
        });
        QCoreApplication::exec();
    }

private:
    PackerModel& m_model;
    QString m_last;
};

struct PackOptions {
    QString executable;
    QString name;
    tolvan::Mode mode = tolvan::Mode::Dx12Metal;
};

// Takes "--opt VALUE" and "--opt=VALUE". Returns false when the option has no value.
bool takeValue(const QStringList& args, qsizetype& i, const QString& option, QString& value)
{
    const QString& arg = args.at(i);
    if (arg.startsWith(option + QLatin1Char('='))) {
        value = arg.mid(option.size() + 1);
        return true;
    }
    if (i + 1 >= args.size())
        return false;
    value = args.at(++i);
    return true;
}

int runPack(PackerModel& model, const QStringList& args)
{
    PackOptions options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("--name") || arg.startsWith(QLatin1String("--name="))) {
            if (!takeValue(args, i, QStringLiteral("--name"), options.name))
                return badInput(QStringLiteral("--name needs a value"));
        } else if (arg == QLatin1String("--mode") || arg.startsWith(QLatin1String("--mode="))) {
            QString mode;
            if (!takeValue(args, i, QStringLiteral("--mode"), mode))
                return badInput(QStringLiteral("--mode needs a value (classic or dx12)"));
            if (mode == QLatin1String("classic"))
                options.mode = tolvan::Mode::Classic;
            else if (mode == QLatin1String("dx12"))
                options.mode = tolvan::Mode::Dx12Metal;
            else
                return badInput(QStringLiteral("unknown mode \"") + mode + QStringLiteral("\" (use classic or dx12)"));
        } else if (arg.startsWith(QLatin1String("-")) && arg != QLatin1String("-")) {
            return badInput(QStringLiteral("unknown option ") + arg + QStringLiteral(" for pack"));
        } else if (options.executable.isEmpty()) {
            options.executable = arg;
        } else {
            return badInput(QStringLiteral("pack takes one executable, got another: ") + arg);
        }
    }
    if (options.executable.isEmpty())
        return badInput(QStringLiteral("pack needs an executable: tolvanpack pack EXE"));
    const QFileInfo exe(options.executable);
    if (!exe.exists())
        return badInput(QStringLiteral("no such file: ") + options.executable);

    StatusEcho echo(model);
    model.setExeURL(QUrl::fromLocalFile(exe.absoluteFilePath()));
    model.setAppName(options.name);
    model.setMode(options.mode);
    model.pack();
    echo.waitUntilSettled();
    return exitStatusFor(model.outcome());
}

int runList(PackerModel& model)
{
    for (const QUrl& app : model.myApps())
        printLine(stdout, app.toLocalFile());
    return kOk;
}

int runWine(PackerModel& model)
{
    StatusEcho echo(model);
    std::optional<QString> found;
    model.ensureWineThen([&found](const QString& winePath) { found = winePath; });
    echo.waitUntilSettled();
    if (!found) {
        printLine(stderr, QStringLiteral("tolvanpack: no Wine executable was found"));
        return kFailed;
    }
    printLine(stdout, *found);
    return kOk;
}

int runLaunch(PackerModel& model, const QStringList& args)
{
    if (args.size() != 1)
        return badInput(QStringLiteral("launch takes one bundle: tolvanpack launch BUNDLE"));
    const QFileInfo bundle(args.first());
    if (!bundle.isDir())
        return badInput(QStringLiteral("no such app bundle: ") + args.first());
    const tolvan::Result<> opened = model.openApp(QUrl::fromLocalFile(bundle.absoluteFilePath()));
    if (!opened) {
        printLine(stderr, QStringLiteral("tolvanpack: could not open ") + args.first() + QStringLiteral(": ") + opened.error().reason);
        return kFailed;
    }
    return kOk;
}

// Waits for what a terminal user means by "Steam has started": the launcher app was opened; the
// Steam command is running; or, for a first install, the installer has put steam.exe into the
// bottle (the command goes on to start Steam by itself) or the install has ended. Exit 0 then,
// 1 when Wine or the install failed.
int runSteam(tolvan::Services services, const QStringList& args)
{
    if (!args.isEmpty())
        return badInput(QStringLiteral("steam takes no arguments"));

    // Only the Steam command counts as the start: a Wine download before it runs bash too. The
    // model sets its Steam status on the main thread before it hands the command to a thread.
    enum class Start { NotArmed, Pending, Started, Failed };
    auto start = std::make_shared<std::atomic<Start>>(Start::NotArmed);
    const tolvan::MainThreadPoster postToMain = services.postToMain;
    // The Steam command runs for as long as Steam does; the command line returns once it is under
    // way, and must not return before, or the thread that starts it would die with the process.
    services.runner = std::make_shared<tolvan::BashRunner>([start, postToMain](bool started) {
        Start expected = Start::Pending;
        if (start->compare_exchange_strong(expected, started ? Start::Started : Start::Failed))
            postToMain([] { QCoreApplication::exit(0); });
    });
    const QString bottleExecutable = tolvan::steamExecutableIn(tolvan::steamBottle(services.paths));
    PackerModel model(std::move(services));
    QObject::connect(&model, &PackerModel::changed, [&model, start] {
        if (model.outcome().kind == tolvan::Outcome::Kind::LaunchingSteam) {
            Start expected = Start::NotArmed;
            start->compare_exchange_strong(expected, Start::Pending);
        }
    });

    StatusEcho echo(model);
    model.launchSteam();
    echo.waitUntilSettled();

    const tolvan::Outcome::Kind outcome = model.outcome().kind;
    if (outcome == tolvan::Outcome::Kind::OpeningSteamApp)
        return kOk;
    if (outcome == tolvan::Outcome::Kind::LaunchingSteam) {
        while (*start == Start::Pending)
            QCoreApplication::exec();
        return *start == Start::Started ? kOk : kFailed;
    }
    if (outcome != tolvan::Outcome::Kind::InstallingSteam)
        return kFailed;

    bool installEnded = false;
    QObject::connect(&model, &PackerModel::steamInstallEnded, [&installEnded] {
        installEnded = true;
        QCoreApplication::exit(0);
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&bottleExecutable] {
        if (tolvan::pathExists(bottleExecutable))
            QCoreApplication::exit(0);
    });
    poll.start(250);
    while (!installEnded && !tolvan::pathExists(bottleExecutable))
        QCoreApplication::exec();
    return tolvan::pathExists(bottleExecutable) ? kOk : kFailed;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tolvanpack"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOLVAN_VERSION));

    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        std::fputs(kUsage, stderr);
        return kBadInput;
    }
    const QString command = args.takeFirst();
    if (command == QLatin1String("-h") || command == QLatin1String("--help") || command == QLatin1String("help")) {
        std::fputs(kUsage, stdout);
        return kOk;
    }
    if (command == QLatin1String("-v") || command == QLatin1String("--version")) {
        printLine(stdout, QStringLiteral("tolvanpack " TOLVAN_VERSION));
        return kOk;
    }
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return kOk;
    }

    tolvan::Result<tolvan::Services> services = tolvan::Services::forCurrentUser();
    if (!services) {
        printLine(stderr, QStringLiteral("tolvanpack: ") + services.error().reason);
        return kFailed;
    }
    if (command == QLatin1String("steam"))
        return runSteam(std::move(*services), args);

    PackerModel model(std::move(*services));
    if (command == QLatin1String("pack"))
        return runPack(model, args);
    if (command == QLatin1String("list")) {
        if (!args.isEmpty())
            return badInput(QStringLiteral("list takes no arguments"));
        return runList(model);
    }
    if (command == QLatin1String("wine")) {
        if (!args.isEmpty())
            return badInput(QStringLiteral("wine takes no arguments"));
        return runWine(model);
    }
    if (command == QLatin1String("launch"))
        return runLaunch(model, args);
    return badInput(QStringLiteral("unknown command \"") + command + QStringLiteral("\" (try tolvanpack --help)"));
}
