// The Library with 1,000 packed apps on the Desktop, each with a stored icon: how long showing
// the panel takes, and a hover over a tab with the Library shown (the model change and a full
// repaint of the window; how many times the Desktop was read meanwhile, which should be none).
// Prints the figures against the targets (show within 16 ms, hover p95 under 16 ms: one frame at
// 60 Hz) and the process's peak memory.
//   bench_library_hover [apps] [plain|exe|cold]   plain: no stored icons; exe: every row reads its
//   executable; cold: the Desktop is not read ahead once the window is up
#include "appiconcache.h"
#include "contentview.h"
#include "librarypanel.h"
#include "theme.h"

#include "base/atomicwrite.h"
#include "base/processrunner.h"
#include "icons/storedicon.h"
#include "packer/bundle.h"
#include "packer/bundleformat.h"
#include "packermodel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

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

double peakMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// A 256 × 256 icon as a modern executable carries, different for every app.
QImage sampleIcon(int i)
{
    QImage image(256, 256, QImage::Format_ARGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 160, 220));
    QPainter p(&image);
    p.setBrush(Qt::white);
    p.drawEllipse(QRect(64, 64, 128, 128));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    theme::applyApplicationAppearance(app);
    const int apps = argc > 1 ? std::atoi(argv[1]) : 1000;
    // "plain": no icons at all; "exe": no stored icons, each bundle holds a Windows program with
    // an icon (as a bundle packed before icons were stored, or adopted), read on first display.
    const bool withIcons = !(argc > 2 && qstrcmp(argv[2], "plain") == 0);
    const bool fromExecutables = argc > 2 && qstrcmp(argv[2], "exe") == 0;
    const QString program = QStringLiteral("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/winemine.exe");
    const int hovers = 400;

    QTemporaryDir home;
    const Paths paths { home.path(), home.path() + QStringLiteral("/root") };
    const QString desktop = paths.desktop();
    QDir().mkpath(storedIconsDir(paths));
    for (int i = 0; i < apps; ++i) {
        const QString name = QStringLiteral("Game %1").arg(i);
        const QString marker = Bundle(desktop + QLatin1Char('/') + name + QStringLiteral(".app")).marker();
        QDir().mkpath(QFileInfo(marker).path());
        (void)writeFileAtomically(marker, markerContent());
        if (fromExecutables)
            QFile::link(program, QFileInfo(marker).path() + QStringLiteral("/winemine.exe"));
        else if (withIcons)
            sampleIcon(i).save(storedIconPath(paths, name));
    }
    const double beforeMiB = peakMiB();

    Services services = Services::inert(paths);
    // Background work on threads of its own, as in the window a user starts: the Desktop is read
    // there once the window is up. "cold" leaves that out, so the Library reads it when opened.
    const bool cold = argc > 2 && qstrcmp(argv[2], "cold") == 0;
    if (!cold)
        services.startInBackground = {}; // the model's own jobs
    ContentView view(services);
    view.resize(860, 600);
    view.show();
    PackerModel& model = *view.store();
    // The user sees the window before choosing a tab: its first frame, and a moment after it.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500) {
        QApplication::processEvents();
        QThread::msleep(5);
    }

    QElapsedTimer build;
    build.start();
    model.setMode(tolvan::Tab::Library);
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    view.repaint();
    const double buildMs = double(build.nsecsElapsed()) / 1e6;
    const int builds = view.libraryPanel()->rowBuilds();

    QElapsedTimer iconTimer;
    iconTimer.start();
    view.libraryPanel()->icons()->waitForLoads();
    QApplication::processEvents();
    view.repaint();
    const double iconsMs = double(iconTimer.nsecsElapsed()) / 1e6;

    const int readsBefore = view.libraryPanel()->desktopReads();
    std::vector<double> ms;
    ms.reserve(hovers);
    for (int i = 0; i < hovers; ++i) {
        QElapsedTimer t;
        t.start();
        model.setHoverTab(i % 2 == 0 ? std::optional<int>((i / 2) % 4) : std::nullopt);
        view.repaint();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        // Let the hover fades run between hovers, as they would while a pointer moves.
        QApplication::processEvents();
    }

    const int hoverReads = view.libraryPanel()->desktopReads() - readsBefore;

    // What a read of the Desktop costs, for when the apps on it do change.
    std::vector<double> scans;
    for (int i = 0; i < 100; ++i) {
        QElapsedTimer t;
        t.start();
        (void)model.myApps();
        scans.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    const double median = percentile(ms, 0.5), p95 = percentile(ms, 0.95), worst = percentile(ms, 1.0);
    std::printf("Library with %d packed apps, %s (%lld rows listed)\n", apps,
        cold                  ? "each with a stored 256 x 256 icon, the Desktop read when the tab is chosen"
            : fromExecutables ? "icons read from the program each holds (winemine.exe)"
            : withIcons       ? "each with a stored 256 x 256 icon"
                              : "no stored icons",
        static_cast<long long>(view.libraryPanel()->shownApps().size()));
    std::printf("  showing the Library (scan + model + first paint): %8.2f ms   (target 16 ms: ratio %.2f)\n", buildMs,
        buildMs / 16.0);
    std::printf("  icons of the rows on screen read and painted:     %8.2f ms   (%d reads started)\n", iconsMs,
        view.libraryPanel()->icons()->loadsStarted());
    std::printf("  hover over a tab (model change + repaint), %d hovers:\n", hovers);
    std::printf("    median %6.2f ms   p95 %6.2f ms   worst %6.2f ms   (frame budget 16 ms: p95 ratio %.2f)\n", median,
        p95, worst, p95 / 16.0);
    std::printf("    Desktop reads during the hovers: %d (target 0)\n", hoverReads);
    std::printf("  one read of the Desktop (myApps): median %6.2f ms   p95 %6.2f ms\n", percentile(scans, 0.5),
        percentile(scans, 0.95));
    std::printf("  rows rebuilt during the hovers: %d\n", view.libraryPanel()->rowBuilds() - builds);
    std::printf("  peak memory: %.1f MiB (%.1f MiB before the window was made)\n", peakMiB(), beforeMiB);
    return 0;
}
