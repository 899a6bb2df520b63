// Starts TolvanPacker and a bare Qt Widgets window of the same size, one after the other, many
// times; each runs up to its first painted frame and quits. Prints the median time to that
// frame (measured from the fork) and the median peak resident memory of each up to that frame
// (and, beside it, up to the exit, which takes in what a window does just after its frame), and
// their ratios.
//
// The judged run is on a real X server: an Xvfb of its own (or the DISPLAY in use when Xvfb is
// not installed), where a window is created, named, given its icon and put on screen as on a
// desktop. The same run on the offscreen platform follows for reference. QT_QPA_PLATFORM set by
// the caller measures that platform alone.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "support/xvfb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Run {
    double ms = 0;
    long peakKiB = 0; // up to the first frame
    long exitPeakKiB = 0; // up to the exit, with what the window does once its frame is out
    bool ok = false;
};

Run runOnce(const std::string& program, const char* argument = nullptr)
{
    int out[2];
    if (pipe(out) != 0)
        return {};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(program.c_str(), program.c_str(), argument, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    Run run;
    std::string text;
    char buffer[64];
    ssize_t n = 0;
    while (text.find("frame") == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The rest of the line: the peak memory at the frame.
    while (text.find('\n', text.find("frame")) == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    run.exitPeakKiB = usage.ru_maxrss;
    const size_t frame = text.find("frame");
    run.peakKiB = frame == std::string::npos ? 0 : std::atol(text.c_str() + frame + 5);
    run.ok = frame != std::string::npos && run.peakKiB > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

template <typename T> T median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    double ms = 0; // median time to the first frame
    double fastest = 0; // the run least disturbed by whatever else the machine was doing
    long kib = 0; // median peak resident memory up to the first frame
    long exitKib = 0; // the same up to the exit
};

struct Table {
    Figures app, bare, text;
};

Figures summarise(const std::vector<Run>& runs)
{
    std::vector<double> ms;
    std::vector<long> kib, exitKib;
    for (const Run& r : runs) {
        ms.push_back(r.ms);
        kib.push_back(r.peakKiB);
        exitKib.push_back(r.exitPeakKiB);
    }
    return { median(ms), *std::min_element(ms.begin(), ms.end()), median(kib), median(exitKib) };
}

// Runs the three probes in turn, rounds times, after one unmeasured run of each so that all
// start with warm caches. Returns false when a probe did not paint a frame.
bool measure(const std::string& dir, int rounds, Table& table)
{
    const std::string appProbe = dir + "/bench_window_probe_app";
    const std::string bareProbe = dir + "/bench_window_probe_bare";
    runOnce(appProbe);
    runOnce(bareProbe);
    runOnce(bareProbe, "text");
    std::vector<Run> runs[3];
    for (int i = 0; i < rounds; ++i) {
        for (const int which : { 0, 1, 2 }) {
            const Run r = which == 0 ? runOnce(appProbe) : runOnce(bareProbe, which == 2 ? "text" : nullptr);
            if (!r.ok)
                return false;
            runs[which].push_back(r);
        }
    }
    table = { summarise(runs[0]), summarise(runs[1]), summarise(runs[2]) };
    return true;
}

void printRow(const char* name, const Figures& f)
{
    std::printf("%-26s %11.1f ms %11.1f ms %12ld KiB %12ld KiB\n", name, f.ms, f.fastest, f.kib, f.exitKib);
}

void printRatio(const char* name, const Figures& a, const Figures& b, const char* tail)
{
    std::printf("%-26s %14.2f %14.2f %16.2f %16.2f%s\n", name, a.ms / b.ms, a.fastest / b.fastest,
        double(a.kib) / double(b.kib), double(a.exitKib) / double(b.exitKib), tail);
}

void print(const QString& title, int rounds, const Table& t, bool judged)
{
    std::printf("%s, %d rounds each, interleaved\n", qPrintable(title), rounds);
    std::printf("%-26s %14s %14s %16s %16s\n", "", "first frame", "(fastest)", "peak memory", "(to the exit)");
    printRow("TolvanPacker", t.app);
    printRow("bare Qt Widgets window", t.bare);
    printRatio("ratio", t.app, t.bare, "");
    // The same bare window with one label: the price of the first text (the system's font list
    // is read then) on its own.
    printRow("bare window + one label", t.text);
    printRatio("ratio to that", t.app, t.text, judged ? "   (targets: 1.05 first frame, 1.10 memory)" : "");
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
    // A home of its own: the window reads the Desktop only when the Library is shown, but
    // nothing here should depend on the user's files.
    QTemporaryDir home;
    QDir().mkpath(home.path() + QStringLiteral("/Desktop"));
    qputenv("HOME", home.path().toLocal8Bit());
    const std::string dir = QCoreApplication::applicationDirPath().toStdString();

    const auto runOn = [&](const QByteArray& platform, const QString& title, bool judged) {
        qputenv("QT_QPA_PLATFORM", platform);
        Table table;
        if (!measure(dir, rounds, table)) {
            std::fprintf(stderr, "bench_window_start: a probe did not paint a frame on %s\n", platform.constData());
            return false;
        }
        print(title, rounds, table, judged);
        return true;
    };

    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        return runOn(platform, QStringLiteral("platform %1").arg(QString::fromLocal8Bit(platform)), true) ? 0 : 1;
    }

    {
        // Stopped before the offscreen run, so it costs that run nothing.
        tolvan::test::Xvfb server;
        if (server.start())
            qputenv("DISPLAY", server.display().toLocal8Bit());
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            std::fprintf(stderr, "bench_window_start: no Xvfb and no DISPLAY; measuring offscreen only\n");
            return runOn("offscreen", QStringLiteral("platform offscreen"), true) ? 0 : 1;
        }
        const QString where = server.display().isEmpty()
            ? QStringLiteral("the X server on %1").arg(qEnvironmentVariable("DISPLAY"))
            : QStringLiteral("an Xvfb of its own");
        if (!runOn("xcb", QStringLiteral("platform xcb on %1").arg(where), true))
            return 1;
    }
    std::printf("For reference, with no window system at all (the bare window there never reads the\n"
                "font list, which the first text of any window does):\n");
    return runOn("offscreen", QStringLiteral("platform offscreen"), false) ? 0 : 1;
}
