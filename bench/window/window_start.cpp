// Starts TolvanPacker and a bare Qt Widgets window of the same size, one after the other, many
// times; each runs up to its first painted frame and quits. Prints the median time to that
// frame (measured from the fork) and the median peak resident memory of each, and their ratios.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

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
    long peakKiB = 0;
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
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.peakKiB = usage.ru_maxrss;
    run.ok = text.find("frame") != std::string::npos && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

template <typename T>
T median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A home of its own: the window reads the Desktop only when the Library is shown, but
    // nothing here should depend on the user's files.
    QTemporaryDir home;
    QDir().mkpath(home.path() + QStringLiteral("/Desktop"));
    qputenv("HOME", home.path().toLocal8Bit());

    const std::string dir = QCoreApplication::applicationDirPath().toStdString();
    const std::string appProbe = dir + "/bench_window_probe_app";
    const std::string bareProbe = dir + "/bench_window_probe_bare";

    // One of each first, unmeasured, so both start with warm caches.
    runOnce(appProbe);
    runOnce(bareProbe);
    std::vector<double> appMs, bareMs, textMs;
    std::vector<long> appKiB, bareKiB, textKiB;
    for (int i = 0; i < rounds; ++i) {
        for (const int which : {0, 1, 2}) {
            const Run r = which == 0 ? runOnce(appProbe) : runOnce(bareProbe, which == 2 ? "text" : nullptr);
            if (!r.ok) {
                std::fprintf(stderr, "bench_window_start: a probe did not paint a frame\n");
                return 1;
            }
            (which == 0 ? appMs : which == 1 ? bareMs : textMs).push_back(r.ms);
            (which == 0 ? appKiB : which == 1 ? bareKiB : textKiB).push_back(r.peakKiB);
        }
    }
    const double a = median(appMs), b = median(bareMs);
    // The fastest run is the one least disturbed by whatever else the machine was doing.
    const double aMin = *std::min_element(appMs.begin(), appMs.end());
    const double bMin = *std::min_element(bareMs.begin(), bareMs.end());
    const long am = median(appKiB), bm = median(bareKiB);
    std::printf("platform %s, %d rounds each, interleaved\n", qgetenv("QT_QPA_PLATFORM").constData(), rounds);
    std::printf("%-26s %14s %14s %16s\n", "", "first frame", "(fastest)", "peak memory");
    std::printf("%-26s %11.1f ms %11.1f ms %12ld KiB\n", "TolvanPacker", a, aMin, am);
    std::printf("%-26s %11.1f ms %11.1f ms %12ld KiB\n", "bare Qt Widgets window", b, bMin, bm);
    std::printf("%-26s %14.2f %14.2f %16.2f   (targets: at most 1.30)\n", "ratio", a / b, aMin / bMin,
                double(am) / double(bm));
    // For reference: the same bare window with one label, i.e. the price of text on its own.
    const double t = median(textMs), tMin = *std::min_element(textMs.begin(), textMs.end());
    const long tm = median(textKiB);
    std::printf("\n%-26s %11.1f ms %11.1f ms %12ld KiB\n", "bare window + one label", t, tMin, tm);
    std::printf("%-26s %14.2f %14.2f %16.2f\n", "ratio to that", a / t, aMin / tMin, double(am) / double(tm));
    return 0;
}
