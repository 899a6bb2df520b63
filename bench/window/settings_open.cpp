// The Settings… dialog of a Library row: how long from the request to the dialog on screen with
// its fields (target: under 300 ms), and how much longer until the prefix's values are filled in
// (Wine is asked on a background thread meanwhile). With real Wine (/usr/lib/wine/wine64, when
// it is there) in a prefix that Wine has set up, else a stand-in Wine that takes a second to
// answer. Prints the median and the worst of each over the openings, and the machine's load.
// Asserts nothing.
//   bench_settings_open [openings]
#include "contentview.h"
#include "librarypanel.h"
#include "settingsdialog.h"
#include "theme.h"

#include "base/atomicwrite.h"
#include "packer/bundle.h"
#include "packer/bundleformat.h"
#include "packermodel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace tolvan;

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

template <typename Done> bool settleUntil(Done done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return done();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    theme::applyApplicationAppearance(app);
    const int openings = argc > 1 ? std::atoi(argv[1]) : 10;

    QTemporaryDir home;
    const Paths paths { home.path(), QStringLiteral("/") };
    const QString realWine = QStringLiteral("/usr/lib/wine/wine64");
    const bool real = QFileInfo(realWine).isExecutable();
    QString wine = realWine;
    if (!real) {
        wine = home.path() + QStringLiteral("/wine");
        (void)writeFileAtomically(wine, "#!/bin/bash\nsleep 1\necho wine-9.0\n", 0755);
    }
    const QString prefix = home.path() + QStringLiteral("/prefix");
    if (real) {
        // A prefix Wine has set up, so the reading asks the registry as it does for a used app.
        QProcess boot;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WINEPREFIX"), prefix);
        env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        env.remove(QStringLiteral("DISPLAY"));
        boot.setProcessEnvironment(env);
        boot.start(realWine, { QStringLiteral("wineboot"), QStringLiteral("-i") });
        boot.waitForFinished(300000);
    }
    const QString bundle = paths.desktop() + QStringLiteral("/Game.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    (void)writeFileAtomically(Bundle(bundle).marker(), markerContent());
    (void)writeFileAtomically(bundle + QStringLiteral("/Contents/MacOS/launcher"),
        launcherScript(prefix, wine, bundle + QStringLiteral("/Contents/Resources/Game.exe"), Mode::Classic), 0755);

    Services services = Services::inert(paths);
    services.startInBackground = {}; // the model's own jobs
    ContentView view(services);
    view.resize(860, 600);
    view.show();
    view.store()->setMode(Tab::Library);
    settleUntil([] { return false; }, 200);
    LibraryPanel* library = view.libraryPanel();

    std::vector<double> shownMs, filledMs;
    QElapsedTimer timer;
    for (int i = 0; i < openings; ++i) {
        timer.start();
        library->showSettings(bundle);
        QPointer<SettingsDialog> dialog = library->settingsDialog();
        if (!dialog) {
            std::fprintf(stderr, "the dialog did not open\n");
            return 1;
        }
        // On screen: shown, and its first paint done.
        settleUntil([&] { return dialog->isVisible() && !dialog->visibleRegion().isEmpty(); }, 10000);
        QApplication::processEvents();
        shownMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        settleUntil([&] { return dialog->prefixRead(); }, 300000);
        filledMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        dialog->reject();
        settleUntil([&] { return dialog.isNull(); }, 5000);
    }
    if (real) {
        QProcess stop;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WINEPREFIX"), prefix);
        stop.setProcessEnvironment(env);
        stop.start(QStringLiteral("/usr/lib/wine/wineserver64"), { QStringLiteral("-k") });
        stop.waitForFinished(30000);
    }
    std::printf("Settings dialog of an app, %d openings, %s\n", openings,
        real ? "real Wine in a prefix it set up" : "a stand-in Wine that answers in 1 s");
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        std::printf("load average: %s", load.readAll().constData());
    std::printf("request to dialog on screen     median %8.1f ms   worst %8.1f ms   median < 300 ms: %s\n",
        percentile(shownMs, 0.5), percentile(shownMs, 1.0), percentile(shownMs, 0.5) < 300.0 ? "yes" : "NO");
    std::printf("request to prefix values shown  median %8.1f ms   worst %8.1f ms\n", percentile(filledMs, 0.5),
        percentile(filledMs, 1.0));
    return 0;
}
