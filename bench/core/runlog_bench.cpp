// A chatty program with its output kept in a capped log by the run helper, against the same
// program with its output thrown away. Two writers of 200 MiB each: "raw" writes a fixed 4 KiB
// block at a time and does nothing else (the worst case: all of its time is output), "lines"
// formats every line as a program that logs does. Each is run with stdout on /dev/null, on a
// pipe read by cat into /dev/null (the cost of any pipe at all), and under tolvan-run with the
// log captured; rounds are interleaved and the median taken. Prints the times, the speed ratios
// (time on /dev/null / time logged: 1.0 means no cost) and the log's size against its cap.
// Asserts nothing.
//   runlog_bench [MiB] [rounds]
#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

int writeRaw(long long bytes)
{
    char block[4096];
    std::memset(block, 'x', sizeof block);
    block[sizeof block - 1] = '\n';
    for (long long left = bytes; left > 0; left -= static_cast<long long>(sizeof block)) {
        const size_t n = size_t(std::min<long long>(left, sizeof block));
        if (::write(1, block, n) < 0)
            return 1;
    }
    return 0;
}

int writeLines(long long bytes)
{
    long long written = 0;
    for (long frame = 0; written < bytes; ++frame) {
        const double t = static_cast<double>(frame);
        const int n = std::printf("frame %ld: pos=(%.3f, %.3f, %.3f) objects=%ld fps=%.1f\n", frame, t * 0.25, t * -0.5,
            t * 0.125, frame % 977, 59.94);
        if (n < 0)
            return 1;
        written += n;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

struct Run {
    double wallMs = -1;
    double cpuMs = -1; // user + system of the process and the children it waited for
};

Run runOnce(const std::vector<std::string>& command, bool stdoutToNull)
{
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutToNull)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return {};
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return { std::chrono::duration<double, std::milli>(end - start).count(), ms(usage.ru_utime) + ms(usage.ru_stime) };
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--writer") == 0) {
        const long long bytes = std::atoll(argv[3]);
        return std::strcmp(argv[2], "raw") == 0 ? writeRaw(bytes) : writeLines(bytes);
    }
    QCoreApplication app(argc, argv);
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string helper
        = (QCoreApplication::applicationDirPath() + QStringLiteral("/../../src/library/tolvan-run")).toStdString();
    if (!QFileInfo(QString::fromStdString(helper)).isExecutable()) {
        std::fprintf(stderr, "tolvan-run not found at %s\n", helper.c_str());
        return 1;
    }
    QTemporaryDir dir;
    const std::string log = (dir.path() + QStringLiteral("/Bench.log")).toStdString();
    const std::string state = (dir.path() + QStringLiteral("/Bench.state")).toStdString();
    const std::string bytes = std::to_string(mib << 20);

    std::printf("%lld MiB of output, %d rounds each, median wall time\n\n", mib, rounds);
    std::printf("%-6s %12s %12s %12s %10s %10s %14s %14s\n", "writer", "/dev/null", "pipe+cat", "logged", "pipe",
        "logged", "cpu /dev/null", "cpu logged");
    std::printf("%-6s %12s %12s %12s %10s %10s %14s %14s\n", "", "ms", "ms", "ms", "ratio", "ratio", "ms", "ms");
    for (const char* kind : { "raw", "lines" }) {
        std::vector<double> toNull, toPipe, logged, cpuNull, cpuLogged;
        const std::vector<std::string> writer { self, "--writer", kind, bytes };
        const std::string quoted = "'" + self + "' --writer " + kind + " " + bytes;
        for (int r = 0; r < rounds; ++r) {
            const Run plain = runOnce(writer, true);
            toNull.push_back(plain.wallMs);
            cpuNull.push_back(plain.cpuMs);
            toPipe.push_back(runOnce({ "/bin/sh", "-c", quoted + " | cat > /dev/null" }, false).wallMs);
            std::vector<std::string> watched { helper, "--log", log, "--keep", "5", "--state", state, "--run-id",
                "bench", "--header", "bench header\n", "--" };
            watched.insert(watched.end(), writer.begin(), writer.end());
            const Run watchedRun = runOnce(watched, true);
            logged.push_back(watchedRun.wallMs);
            cpuLogged.push_back(watchedRun.cpuMs);
        }
        const double n = median(toNull), p = median(toPipe), l = median(logged);
        std::printf("%-6s %12.1f %12.1f %12.1f %10.3f %10.3f %14.1f %14.1f\n", kind, n, p, l, n / p, n / l,
            median(cpuNull), median(cpuLogged));
    }
    const qint64 size = QFileInfo(QString::fromStdString(log)).size();
    std::printf("\nlog after the last run: %lld bytes (%.2f MiB); cap 8 MiB of output plus header and footer: %s\n",
        static_cast<long long>(size), double(size) / (1 << 20), size <= (8 << 20) + 4096 ? "within" : "OVER");
    std::printf("ratio: time with output on /dev/null / time with it logged (1.0 = no cost; target >= 0.95)\n");
    std::printf(
        "cpu logged: the program and the helper together; on a busy machine the wall times swing, the cpu less\n");
    return 0;
}
