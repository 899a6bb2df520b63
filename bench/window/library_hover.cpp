// A hover over a tab with the Library shown and 1,000 packed apps on the Desktop: the model
// change, the Desktop rescan it causes, and a full repaint of the window. Prints the median,
// 95th percentile and worst of many hovers against the 16 ms of one frame at 60 Hz.
#include "contentview.h"
#include "librarypanel.h"
#include "theme.h"

#include "app/packermodel.h"
#include "base/atomicwrite.h"
#include "packer/bundleformat.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTemporaryDir>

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

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    theme::applyApplicationAppearance(app);
    const int apps = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int hovers = 400;

    QTemporaryDir home;
    const QString desktop = home.path() + QStringLiteral("/Desktop");
    for (int i = 0; i < apps; ++i) {
        const QString marker = markerPathIn(desktop + QStringLiteral("/Game %1.app").arg(i));
        QDir().mkpath(QFileInfo(marker).path());
        (void)writeFileAtomically(marker, markerContent());
    }

    const Services services = Services::inert(Paths{home.path(), home.path() + QStringLiteral("/root")});
    ContentView view(services);
    view.resize(860, 600);
    view.show();
    PackerModel& model = *view.store();

    QElapsedTimer build;
    build.start();
    model.setMode(tolvan::Mode::Library);
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    view.repaint();
    const double buildMs = double(build.nsecsElapsed()) / 1e6;
    const int builds = view.libraryPanel()->rowBuilds();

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

    const double median = percentile(ms, 0.5), p95 = percentile(ms, 0.95), worst = percentile(ms, 1.0);
    std::printf("Library with %d packed apps (%lld rows shown)\n", apps,
                static_cast<long long>(view.libraryPanel()->shownApps().size()));
    std::printf("  opening the Library (scan + %d rows built): %8.2f ms\n", apps, buildMs);
    std::printf("  hover over a tab (model change + rescan + repaint), %d hovers:\n", hovers);
    std::printf("    median %6.2f ms   p95 %6.2f ms   worst %6.2f ms   (frame budget 16 ms: p95 ratio %.2f)\n",
                median, p95, worst, p95 / 16.0);
    std::printf("  rows rebuilt during the hovers: %d\n", view.libraryPanel()->rowBuilds() - builds);
    return 0;
}
