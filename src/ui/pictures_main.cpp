// Writes pictures that must stay true to the program: the icon PNGs that get installed, and the
// README's screenshots, taken from the real window offscreen.
#include "appiconcache.h"
#include "applicationicon.h"
#include "contentview.h"
#include "goldbutton.h"
#include "installchoice.h"
#include "librarymodel.h"
#include "librarypanel.h"
#include "packpanel.h"
#include "theme.h"
#include "windowraiser.h"

#include "base/atomicwrite.h"
#include "base/jobrunner.h"
#include "core/services.h"
#include "packer/bundle.h"
#include "packer/bundleformat.h"
#include "packermodel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

namespace {

using namespace tolvan;

bool save(const QImage& image, const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path)) {
        std::fprintf(stderr, "tolvan_pictures: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

int writeIcons(const QString& dir)
{
    for (const int side : { 16, 24, 32, 48, 64, 128, 256 }) {
        const QString size = QString::number(side);
        if (!save(appIconImage(side), dir + QStringLiteral("/%1x%1/apps/tolvanpacker.png").arg(size)))
            return 1;
    }
    return 0;
}

// The PNGs of a macOS .iconset folder, which iconutil turns into the bundle's .icns: each size in
// points at 1x and 2x, as Apple's iconutil(1) names them.
int writeIconset(const QString& dir)
{
    for (const int points : { 16, 32, 128, 256, 512 }) {
        const QString name = QStringLiteral("%1/icon_%2x%2").arg(dir).arg(points);
        if (!save(appIconImage(points), name + QStringLiteral(".png"))
            || !save(appIconImage(points * 2), name + QStringLiteral("@2x.png")))
            return 1;
    }
    return 0;
}

// Whether the bundle could be written: a picture of a Library without it would show no row.
bool packedApp(const QString& desktop, const QString& name)
{
    const QString marker = Bundle(desktop + QLatin1Char('/') + name + QStringLiteral(".app")).marker();
    QDir().mkpath(QFileInfo(marker).path());
    return bool(writeFileAtomically(marker, markerContent()));
}

bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 30000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// The pictures show the window as on an X11 desktop, where the installer's window can be raised.
class PictureRaiser final : public WindowRaiser {
public:
    bool canRaise(const QWidget*) const override { return true; }
    bool raise(const QList<qint64>&, const QWidget*) override { return true; }
};

// A running install, as the window shows it: while Windows is made ready, then while the setup
// runs. The setup is a stand-in package whose stand-in Wine waits until it is stopped, in a
// prefix Wine has made already; the install's background work is held at first, for the first
// picture.
bool writeInstallScreenshots(const QString& dir)
{
    QTemporaryDir home;
    const Paths paths { home.path(), home.path() + QStringLiteral("/root") };
    QDir().mkpath(paths.desktop());
    const QString bin = home.path() + QStringLiteral("/Library/Application Support/Highball/engines/test/engine/bin");
    QDir().mkpath(bin);
    const auto script = [](const QString& path, const QByteArray& text) {
        return writeFileAtomically(path, text)
            && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    if (!script(bin + QStringLiteral("/wine"),
            "#!/bin/bash\ncase \"$*\" in *tolvan-setup*) ;; *) exit 0 ;; esac\n"
            "while [ ! -e \"$WINEPREFIX/stop\" ]; do sleep 0.1; done\nexit 1\n")
        || !script(bin + QStringLiteral("/wineserver"), "#!/bin/bash\ntouch \"$WINEPREFIX/stop\"\nexit 0\n"))
        return false;
    const QString prefix = paths.supportDir() + QStringLiteral("/prefixes/Sketchpad");
    QDir().mkpath(prefix);
    const QString setup = home.path() + QStringLiteral("/Downloads/Sketchpad.msi");
    QDir().mkpath(QFileInfo(setup).path());
    if (!writeFileAtomically(prefix + QStringLiteral("/system.reg"), "WINE REGISTRY Version 2\n")
        || !writeFileAtomically(setup, QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(504, '\0')))
        return false;

    auto held = std::make_shared<std::atomic<bool>>(false);
    // The jobs go before the window's model does, let go and waited for.
    JobRunner jobs;
    auto release = qScopeGuard([&] {
        held->store(false);
        jobs.join();
    });
    Services services = Services::inert(paths);
    services.startInBackground = [held, start = jobs.starter()](std::function<void()> job) {
        const bool wait = held->load();
        start([job = std::move(job), held, wait] {
            while (wait && held->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            job();
        });
    };
    ContentView view(services);
    view.resize(860, 600);
    view.show();
    PackerModel& model = *view.store();
    PackPanel* panel = view.packPanel();
    panel->setWindowRaiser(std::make_unique<PictureRaiser>());
    model.setExeURL(QUrl::fromLocalFile(setup));
    model.setAppName(QStringLiteral("Sketchpad"));
    if (!waitFor([&] { return panel->installBox() && panel->installBox()->isVisible(); }))
        return false;
    held->store(true);
    panel->packButton()->click();
    if (!model.isInstalling())
        return false;
    bool ok = waitFor([&] { return panel->installRow()->isVisible(); });
    const auto shot = [&](const QString& name) {
        QApplication::processEvents();
        return save(view.grab().toImage(), dir + QLatin1Char('/') + name);
    };
    ok = ok && shot(QStringLiteral("install-preparing.png"));
    held->store(false);
    ok = ok
        && waitFor([&] { return model.isSetupRunning() && panel->elapsedLabel()->text() == QStringLiteral("0:01"); });
    ok = ok && shot(QStringLiteral("install-running.png"));
    model.cancelInstall();
    return waitFor([&] { return !model.isInstalling(); }) && ok;
}

int writeScreenshots(const QString& dir)
{
    QTemporaryDir home;
    const QString desktop = Paths { home.path() }.desktop();
    QDir().mkpath(desktop);
    QDir().mkpath(home.path() + QStringLiteral("/root"));
    const Services services = Services::inert(Paths { home.path(), home.path() + QStringLiteral("/root") });

    ContentView view(services);
    view.resize(860, 600);
    view.show();
    PackerModel& model = *view.store();
    const auto shot = [&](const QString& name) {
        QApplication::processEvents();
        return save(view.grab().toImage(), dir + QLatin1Char('/') + name);
    };

    bool ok = shot(QStringLiteral("pack-dx12.png"));

    model.setMode(Tab::Classic);
    model.setExeURL(QUrl::fromLocalFile(QStringLiteral("/home/me/Downloads/Game.exe")));
    model.setAppName(QStringLiteral("Game"));
    ok = shot(QStringLiteral("pack-classic.png")) && ok;

    model.setMode(Tab::SteamOnline);
    model.setStatus(QStringLiteral("Launching Steam (DX12 MetalFX)..."));
    ok = shot(QStringLiteral("steam.png")) && ok;

    for (const char* name : { "Game", "Half Life 2", "My.Tool", "Notepad++" })
        ok = packedApp(desktop, QString::fromUtf8(name)) && ok;
    model.setStatus(QStringLiteral("Packed Game.app on Desktop!"));
    model.setMode(Tab::Library);
    // The rows read their icons in the background; the picture shows them, not placeholders.
    QApplication::processEvents();
    view.libraryPanel()->icons()->waitForLoads();
    // Two rows with a run to tell of, on the line under their names.
    const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(-600);
    RunState running;
    running.kind = RunState::Kind::Running;
    running.pid = 1;
    running.started = at;
    RunState stopped;
    stopped.kind = RunState::Kind::Exited;
    stopped.status = 1;
    stopped.started = at;
    stopped.ended = at.addSecs(300);
    stopped.stopped = true;
    view.libraryPanel()->listModel()->setRunState(
        desktop + QStringLiteral("/Half Life 2.app"), QVariant::fromValue(running));
    view.libraryPanel()->listModel()->setRunState(
        desktop + QStringLiteral("/Notepad++.app"), QVariant::fromValue(stopped));
    ok = shot(QStringLiteral("library.png")) && ok;

    // After an install that found two programs: which one the app starts, and the other's app.
    model.setMode(Tab::Dx12Metal);
    model.setExeURL(QUrl::fromLocalFile(QStringLiteral("/home/me/Downloads/SketchpadSetup.exe")));
    model.setAppName(QStringLiteral("Sketchpad"));
    model.setStatus(QStringLiteral("Installed Sketchpad: choose the programs to pack"));
    Installing::Choice choice;
    choice.installName = QStringLiteral("Sketchpad");
    for (const char* name : { "Sketchpad", "LevelEditor" }) {
        PrefixProgram program;
        program.name = QString::fromUtf8(name);
        program.windowsPath = QStringLiteral("C:\\Program Files\\Sketchpad\\") + program.name + QStringLiteral(".exe");
        program.path = QStringLiteral("/prefix/") + program.name + QStringLiteral(".exe");
        const bool main = choice.items.isEmpty();
        choice.items.append({ program, installedAppName(choice.installName, program, main), main, {} });
    }
    view.packPanel()->installChoice()->present(choice);
    ok = shot(QStringLiteral("install-choice.png")) && ok;
    return writeInstallScreenshots(dir) && ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const bool known = argc == 3
        && (qstrcmp(argv[1], "icons") == 0 || qstrcmp(argv[1], "iconset") == 0 || qstrcmp(argv[1], "screenshots") == 0);
    if (!known) {
        std::fputs("usage: tolvan_pictures icons|iconset|screenshots <dir>\n", stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    theme::applyApplicationAppearance(app);
    const QString dir = QString::fromLocal8Bit(argv[2]);
    if (qstrcmp(argv[1], "icons") == 0)
        return writeIcons(dir);
    if (qstrcmp(argv[1], "iconset") == 0)
        return writeIconset(dir);
    return writeScreenshots(dir);
}
