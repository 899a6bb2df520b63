// Reading the icon of a 1 GiB Windows executable: a real program (Wine's winemine.exe) made
// 1 GiB, sparse, once with its resources at the start (the rest a hole after them) and once
// with its resource section moved to the very end. Prints the time per read and the bytes read
// (rchar of /proc/self/io) against the whole file.

#include "icons/executableicon.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 kGiB = qint64(1) << 30;

quint32 u32(const QByteArray& b, qint64 at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | quint8(b[at + i]);
    return v;
}

void put32(QByteArray& b, qint64 at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xff);
}

qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = io.readAll();
    const qsizetype at = text.indexOf("rchar: ");
    return text.mid(at + 7, text.indexOf('\n', at) - at - 7).toLongLong();
}

void measure(const char* what, const QString& path)
{
    std::vector<double> ms;
    qint64 read = 0;
    bool found = true;
    for (int i = 0; i < 50; ++i) {
        const qint64 before = bytesRead();
        QElapsedTimer timer;
        timer.start();
        const QImage image = tolvan::readExecutableIcon(path);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        // The measurement itself reads /proc/self/io once, about 100 bytes.
        read = bytesRead() - before;
        found = found && !image.isNull();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s:\n  icon %s; read and decoded in median %.2f ms, worst %.2f ms (target 20 ms: ratio %.3f)\n", what,
        found ? "found" : "NOT FOUND", ms[ms.size() / 2], ms.back(), ms[ms.size() / 2] / 20.0);
    std::printf("  bytes read per icon: %lld of %lld (target 1 MiB: ratio %.4f; of the file: %.6f)\n", read, kGiB,
        double(read) / double(1 << 20), double(read) / double(kGiB));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString program = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                     : QStringLiteral("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/winemine.exe");
    QFile source(program);
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(program));
        return 1;
    }
    const QByteArray exe = source.readAll();
    QTemporaryDir dir;

    // Resources where the linker put them; a hole after the program up to 1 GiB.
    const QString atStart = dir.path() + QStringLiteral("/start.exe");
    {
        QFile f(atStart);
        f.open(QIODevice::WriteOnly);
        f.write(exe);
        f.resize(kGiB);
    }

    // The resource section moved to the last bytes of a 1 GiB file.
    const QString atEnd = dir.path() + QStringLiteral("/end.exe");
    {
        QByteArray headers = exe;
        const qint64 pe = u32(exe, 0x3c);
        const int sections = quint8(exe[pe + 6]) | quint8(exe[pe + 7]) << 8;
        const int optional = quint8(exe[pe + 20]) | quint8(exe[pe + 21]) << 8;
        const qint64 table = pe + 24 + optional;
        QByteArray section;
        for (int i = 0; i < sections; ++i) {
            const qint64 at = table + qint64(i) * 40;
            if (exe.mid(at, 5) != ".rsrc")
                continue;
            const quint32 raw = u32(exe, at + 20);
            const quint32 size = u32(exe, at + 16);
            section = exe.mid(raw, size);
            put32(headers, at + 20, quint32(kGiB - size));
        }
        if (section.isEmpty()) {
            std::fprintf(stderr, "%s has no .rsrc section\n", qPrintable(program));
            return 1;
        }
        QFile f(atEnd);
        f.open(QIODevice::WriteOnly);
        f.write(headers.left(4096));
        f.seek(kGiB - section.size());
        f.write(section);
    }

    std::printf("Icon of a 1 GiB executable (%s), warm page cache, 50 reads each\n", qPrintable(program));
    measure("resources at the start", atStart);
    measure("resources at the end", atEnd);
    return 0;
}
