// Launch from the Library: how long a press of a row's Launch button keeps the event loop, from
// the press to the return (the status and the row updated, the Desktop rescan that the status
// change causes; the run helper itself is started by a background job), over 60 presses on a
// Desktop of 200 packed apps. Also openApp alone, and for reference the two costs that could
// sit on the loop: starting the helper and scanning the Desktop. Prints the median, the 95th
// percentile and the worst, the median against the target (under 5 ms), and the machine's load,
// which the tails follow. Asserts nothing.
//   bench_library_launch [apps] [presses]
#include "contentview.h"
#include "librarymodel.h"
#include "librarypanel.h"
#include "libraryview.h"
#include "theme.h"

#include "base/atomicwrite.h"
#include "base/childprocess.h"
#include "packer/bundle.h"
#include "packer/bundleformat.h"
#include "packermodel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

void report(const char* what, const std::vector<double>& ms)
{
    std::printf("%-40s median %6.3f ms   p95 %6.3f ms   worst %6.3f ms   median < 5 ms: %s\n", what,
        percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 1.0), percentile(ms, 0.5) < 5.0 ? "yes" : "NO");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    theme::applyApplicationAppearance(app);
    const int apps = argc > 1 ? std::atoi(argv[1]) : 200;
    const int presses = argc > 2 ? std::atoi(argv[2]) : 60;

    QTemporaryDir home;
    const Paths paths { home.path(), home.path() + QStringLiteral("/root") };
    for (int i = 0; i < apps; ++i) {
        const QString bundle = paths.desktop() + QStringLiteral("/Game %1.app").arg(i);
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"));
        (void)writeFileAtomically(Bundle(bundle).marker(), markerContent());
        QFile launcher(bundle + QStringLiteral("/Contents/MacOS/launcher"));
        if (launcher.open(QIODevice::WriteOnly))
            launcher.write("#!/bin/sh\necho started\n");
        launcher.setPermissions(launcher.permissions() | QFileDevice::ExeOwner);
    }

    Services services = Services::inert(paths);
    const QString helper = Services::runHelper();
    services.startRun = [paths, helper](const QString& bundle, const QStringList& arguments) {
        return startWatchedRun(helper, paths, bundle, arguments);
    };
    services.startInBackground = {}; // the model's own jobs
    ContentView view(services);
    view.resize(860, 600);
    view.show();
    view.store()->setMode(Tab::Library);
    settle(200);
    LibraryView* list = view.libraryPanel()->listView();
    LibraryModel* rows = view.libraryPanel()->listModel();
    if (rows->rowCount() != apps) {
        std::fprintf(stderr, "expected %d rows, found %d\n", apps, rows->rowCount());
        return 1;
    }

    std::vector<double> pressMs, openMs;
    QElapsedTimer timer;
    for (int i = 0; i < presses; ++i) {
        const QModelIndex index = rows->index(i % apps);
        timer.start();
        list->activate(index, RowControl::Launch);
        pressMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        settle(30); // the run ends, its state is read, the row repaints
        timer.start();
        (void)view.store()->openApp(index.data(LibraryModel::BundleUrlRole).toUrl());
        openMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        settle(30);
    }
    std::vector<double> spawnMs, scanMs;
    for (int i = 0; i < presses; ++i) {
        timer.start();
        Result<StartedRun> run
            = startWatchedRun(helper, paths, rows->index(i % apps).data(LibraryModel::BundlePathRole).toString());
        spawnMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (run)
            reapWhenEnded(run->helper);
        timer.start();
        (void)view.store()->myApps();
        scanMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        settle(30);
    }
    settle(500);
    std::printf("%d packed apps, %d presses each\n", apps, presses);
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        std::printf("load average: %s", load.readAll().constData());
    report("(reference) the helper started, off-loop", spawnMs);
    report("(reference) the Desktop scanned, on-loop", scanMs);
    report("Launch pressed to return", pressMs);
    report("openApp alone", openMs);
    return 0;
}
