// Packing a 1 GiB executable against `cp` of the same file on this file system, and on a
// copy-on-write file system (a loop-mounted btrfs, when running as root) where the copy should
// be a clone whose cost does not grow with the size. Prints figures; asserts nothing.

#include "packer/packoperation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

bool makeFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(static_cast<qsizetype>(kMiB), '\0');
    for (qint64 written = 0; written < size; written += kMiB) {
        // Different bytes in every block, so nothing can be deduplicated or compressed away.
        for (qsizetype i = 0; i < block.size(); i += 8)
            block[i] = static_cast<char>((written / kMiB + i) & 0xff);
        if (file.write(block) != block.size())
            return false;
    }
    return file.flush();
}

int run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(-1))
        return -1;
    return process.exitCode();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Milliseconds for one pack of exe into home's Desktop, the older bundle removed beforehand.
double timePack(const QString& home, const QString& exe)
{
    QDir(home + QStringLiteral("/Desktop/Bench.app")).removeRecursively();
    ::sync();
    QElapsedTimer timer;
    timer.start();
    const tolvan::Result<QString> written =
        tolvan::writeBundle(tolvan::PackRequest{home, exe, QStringLiteral("Bench"), QStringLiteral("/usr/bin/wine64"), tolvan::Mode::Dx12Metal});
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (!written)
        std::printf("  pack failed: %s\n", qPrintable(written.error().reason));
    return ms;
}

double timeCp(const QString& source, const QString& destination)
{
    QFile::remove(destination);
    ::sync();
    QElapsedTimer timer;
    timer.start();
    run(QStringLiteral("cp"), {source, destination});
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void benchPlain(const QString& base, qint64 size, int rounds)
{
    const QString home = base + QStringLiteral("/home");
    QDir().mkpath(home + QStringLiteral("/Desktop"));
    const QString exe = base + QStringLiteral("/Game.exe");
    std::printf("Writing a %lld MiB test file in %s ...\n", size / kMiB, qPrintable(base));
    if (!makeFile(exe, size)) {
        std::printf("  could not write the test file\n");
        return;
    }
    std::vector<double> packs;
    std::vector<double> cps;
    // Alternate, so both see the same cache state on average.
    for (int i = 0; i < rounds; ++i) {
        cps.push_back(timeCp(exe, base + QStringLiteral("/cp-copy.exe")));
        packs.push_back(timePack(home, exe));
    }
    const double pack = median(packs);
    const double cp = median(cps);
    std::printf("  cp   of %lld MiB: median %8.1f ms over %d runs\n", size / kMiB, cp, rounds);
    std::printf("  pack of %lld MiB: median %8.1f ms over %d runs\n", size / kMiB, pack, rounds);
    std::printf("  ratio pack / cp: %.3f (target <= 1.1)\n", pack / cp);
    QFile::remove(base + QStringLiteral("/cp-copy.exe"));
    QDir(home).removeRecursively();
    QFile::remove(exe);
}

// A loop-mounted btrfs for the length of one run; always unmounted again.
class LoopBtrfs {
public:
    explicit LoopBtrfs(const QString& base) : m_image(base + QStringLiteral("/btrfs.img")), m_dir(base + QStringLiteral("/btrfs"))
    {
        if (::geteuid() != 0) {
            m_why = QStringLiteral("not root");
            return;
        }
        if (QStandardPaths::findExecutable(QStringLiteral("mkfs.btrfs")).isEmpty()
            && !QFile::exists(QStringLiteral("/usr/sbin/mkfs.btrfs")) && !QFile::exists(QStringLiteral("/sbin/mkfs.btrfs"))) {
            m_why = QStringLiteral("mkfs.btrfs is not installed");
            return;
        }
        QDir().mkpath(m_dir);
        QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.btrfs"),
                                                      {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")});
        if (run(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("3G"), m_image}) != 0
            || run(mkfs, {QStringLiteral("-q"), m_image}) != 0) {
            m_why = QStringLiteral("could not make the btrfs image");
            return;
        }
        if (run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), m_image, m_dir}) != 0) {
            m_why = QStringLiteral("mount -o loop failed");
            return;
        }
        m_mounted = true;
    }
    ~LoopBtrfs()
    {
        if (m_mounted && run(QStringLiteral("umount"), {m_dir}) != 0)
            ::umount2(QFile::encodeName(m_dir).constData(), MNT_DETACH);
        QFile::remove(m_image);
    }
    LoopBtrfs(const LoopBtrfs&) = delete;
    LoopBtrfs& operator=(const LoopBtrfs&) = delete;

    bool mounted() const { return m_mounted; }
    QString why() const { return m_why; }
    QString dir() const { return m_dir; }

private:
    QString m_image;
    QString m_dir;
    QString m_why;
    bool m_mounted = false;
};

void benchClone(const QString& base, int rounds)
{
    std::printf("\nCopy-on-write file system (loop-mounted btrfs):\n");
    LoopBtrfs btrfs(base);
    if (!btrfs.mounted()) {
        std::printf("  skipped: %s\n", qPrintable(btrfs.why()));
        return;
    }
    const QString home = btrfs.dir() + QStringLiteral("/home");
    QDir().mkpath(home + QStringLiteral("/Desktop"));
    for (const qint64 size : {16 * kMiB, 256 * kMiB, 1024 * kMiB}) {
        const QString exe = btrfs.dir() + QStringLiteral("/Game.exe");
        if (!makeFile(exe, size)) {
            std::printf("  could not write the test file\n");
            return;
        }
        ::sync();
        std::vector<double> packs;
        for (int i = 0; i < rounds; ++i)
            packs.push_back(timePack(home, exe));
        std::printf("  pack of %5lld MiB: median %7.2f ms over %d runs (target <= 50 ms whatever the size)\n",
                    size / kMiB, median(packs), rounds);
        QDir(home + QStringLiteral("/Desktop/Bench.app")).removeRecursively();
        QFile::remove(exe);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = 3;
    // /var/tmp rather than /tmp: it is on the disk, never a tmpfs.
    QTemporaryDir base(QStringLiteral("/var/tmp/tolvan-pack-bench-XXXXXX"));
    if (!base.isValid()) {
        std::printf("could not make a temporary folder\n");
        return 1;
    }
    QProcess df;
    df.start(QStringLiteral("df"), {QStringLiteral("-T"), base.path()});
    df.waitForFinished();
    std::printf("%s\n", df.readAllStandardOutput().constData());
    benchPlain(base.path(), 1024 * kMiB, rounds);
    benchClone(base.path(), rounds);
    return 0;
}
