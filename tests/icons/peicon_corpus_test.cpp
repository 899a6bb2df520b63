// The icon reader against damaged executables, built with AddressSanitizer: cut at every
// structure boundary, random bytes flipped (fixed seed), resource trees that loop, offsets and
// sizes past the end. Each must give an icon or nothing: no crash, no read outside a buffer, no
// allocation beyond the sanitizer's limit set below, and only a bounded number of bytes read.

#include "pebuilder.h"

#include "icons/executableicon.h"
#include "icons/peicon.h"
#include "support/failingprograms.h"
#include "support/processio.h"
#include "support/realparts.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Any single allocation above 64 MiB is a failure here, not a slow success.
extern "C" const char* __asan_default_options()
{
    return "max_allocation_size_mb=64:allocator_may_return_null=0:detect_leaks=0";
}

using namespace tolvan;
using namespace tolvan::test;

namespace {

void put32(QByteArray& b, qint64 at, quint32 v)
{
    if (at < 0 || at + 4 > b.size())
        return;
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xff);
}

class Corpus : public ::testing::Test {
protected:
    // Reads bytes as an executable with a budget small enough to show any overrun, and checks
    // what came back is whole.
    void readAsExecutable(const QByteArray& bytes)
    {
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        for (const int side : { 0, 32 }) {
            const std::optional<PeIcon> icon = readPeIcon(m_path, side);
            if (icon) {
                EXPECT_GE(icon->ico.size(), 22);
                EXPECT_LE(icon->ico.size(), 22 + qsizetype(PeReadLimits {}.maxImageBytes));
            }
            const QImage image = readExecutableIcon(m_path, side);
            if (!image.isNull()) {
                EXPECT_LE(image.width(), 256);
                EXPECT_LE(image.height(), 256);
                ++m_decoded;
            }
        }
        // The import reader walks the same headers to other tables: what it gives must be whole.
        if (const std::optional<PeProgram> program = readPeProgram(m_path)) {
            EXPECT_LE(program->imports.size(), PeReadLimits {}.maxDirectoryEntries);
            for (const QString& name : program->imports) {
                EXPECT_FALSE(name.isEmpty());
                EXPECT_LE(name.size(), 255);
            }
        }
        // And with the functions: imported names, exports, the delay imports and the CLR header.
        if (const std::optional<PeProgram> program = readPeProgram(m_path, {}, PeParts::WithFunctions)) {
            const PeReadLimits limits;
            EXPECT_LE(program->importTable.size(), 2 * limits.maxDirectoryEntries);
            EXPECT_LE(program->delayImports.size(), limits.maxDirectoryEntries);
            EXPECT_LE(program->exports.size(), limits.maxExports);
            qsizetype functions = 0;
            for (const PeImport& import : program->importTable) {
                EXPECT_FALSE(import.dll.isEmpty());
                functions += import.functions.size();
                for (const QString& function : import.functions)
                    EXPECT_LE(function.size(), 1023);
            }
            EXPECT_LE(functions, limits.maxFunctions);
            if (program->clr) {
                EXPECT_LE(program->clr->runtimeVersion.size(), 255);
            }
        }
        ++m_read;
    }

    static PeLayout sample()
    {
        return buildPe({ bitmapIconImage(patternImage(32, qRgb(1, 2, 3), qRgb(4, 5, 6))),
            pngIconImage(patternImage(48, qRgb(7, 8, 9), qRgb(10, 11, 12))) });
    }

    QTemporaryDir m_dir;
    QString m_path = m_dir.path() + QStringLiteral("/damaged.exe");
    int m_read = 0;
    int m_decoded = 0;
};

QByteArray winemineBytes()
{
    QFile file(tolvan::test::wineProgram(QStringLiteral("winemine.exe")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST_F(Corpus, TheUndamagedSampleReads)
{
    readAsExecutable(sample().file);
    EXPECT_EQ(m_decoded, 2);
}

TEST_F(Corpus, CutAtEveryBoundaryAndJustBeforeAndAfterIt)
{
    const PeLayout layout = sample();
    for (const qint64 boundary : layout.boundaries) {
        for (const qint64 cut : { boundary - 1, boundary, boundary + 1, boundary + 3, boundary + 8 })
            readAsExecutable(layout.file.left(std::clamp<qint64>(cut, 0, layout.file.size())));
    }
    // A real program cut every 64 bytes through its headers and its resources.
    const QByteArray real = winemineBytes();
    ASSERT_FALSE(real.isEmpty());
    for (qint64 cut = 0; cut < real.size(); cut += (cut < 4096 ? 64 : 1021))
        readAsExecutable(real.left(cut));
    EXPECT_GT(m_read, 100);
}

TEST_F(Corpus, RandomByteFlipsWithAFixedSeed)
{
    QRandomGenerator random(20261216);
    const QByteArray clean = sample().file;
    const QByteArray real = winemineBytes();
    ASSERT_FALSE(real.isEmpty());
    for (int round = 0; round < 3000; ++round) {
        // Most rounds damage the small sample everywhere; some damage the real one in its headers
        // and resource directories, where a flip changes the reader's path.
        const bool onReal = round % 4 == 3;
        QByteArray bytes = onReal ? real : clean;
        const int flips = 1 + int(random.bounded(8));
        for (int i = 0; i < flips; ++i) {
            const qint64 span = onReal ? std::min<qint64>(bytes.size(), 0x400) : bytes.size();
            const qint64 at = random.bounded(span);
            bytes[at] = char(bytes[at] ^ char(1 << random.bounded(8)));
        }
        if (onReal && round % 8 == 7) {
            // and in the resource section, found as the reader would.
            const qint64 at = 0x400 + random.bounded(std::max<qint64>(bytes.size() - 0x400, 1));
            bytes[at] = char(random.bounded(256));
        }
        readAsExecutable(bytes);
    }
}

// The import table of a real program damaged anywhere in the file (descriptors, name RVAs, the
// names themselves) and pointed at itself, past the end and at huge offsets.
TEST_F(Corpus, ImportTablesDamagedAnywhere)
{
    QRandomGenerator random(16);
    const QByteArray real = winemineBytes();
    ASSERT_FALSE(real.isEmpty());
    for (int round = 0; round < 1500; ++round) {
        QByteArray bytes = real;
        for (int i = 0, flips = 1 + int(random.bounded(16)); i < flips; ++i) {
            const qint64 at = random.bounded(bytes.size());
            bytes[at] = char(random.bounded(256));
        }
        readAsExecutable(bytes);
    }
    // The import directory's RVA and size, set to what loops and what lies outside.
    const quint32 peAt = quint32(quint8(real[0x3c])) | quint32(quint8(real[0x3d])) << 8;
    const qint64 importDirectory = qint64(peAt) + 24 + 112 + 8;
    for (const quint32 rva : { 0u, 1u, 0x1000u, 0x7fffffffu, 0xffffffffu, 0xfffffff0u, peAt })
        for (const quint32 size : { 0u, 20u, 0xffffffffu }) {
            QByteArray bytes = real;
            put32(bytes, importDirectory, rva);
            put32(bytes, importDirectory + 4, size);
            readAsExecutable(bytes);
        }
}

// The tables a loader reads, of a real DLL with many exports and a program with delay imports,
// damaged anywhere, and each table's directory pointed at what loops and what lies outside.
TEST_F(Corpus, ExportDelayImportAndClrTablesDamagedAnywhere)
{
    QList<QByteArray> reals;
    for (const char* name : { "msvcp140.dll", "winemine.exe" }) {
        QFile file(tolvan::test::wineProgram(QString::fromLatin1(name)));
        if (file.open(QIODevice::ReadOnly))
            reals << file.readAll();
    }
    QTemporaryDir built;
    if (haveMingw() && buildFailingPrograms(built.path(), false).isEmpty()) {
        QFile file(built.path() + QStringLiteral("/Delay/Delay.exe"));
        if (file.open(QIODevice::ReadOnly))
            reals << file.readAll();
    }
    ASSERT_FALSE(reals.isEmpty());
    QRandomGenerator random(28);
    for (const QByteArray& real : reals) {
        readAsExecutable(real);
        const quint32 peAt = quint32(quint8(real[0x3c])) | quint32(quint8(real[0x3d])) << 8;
        const qint64 directories = qint64(peAt) + 24 + 112;
        for (int round = 0; round < 200; ++round) {
            QByteArray bytes = real;
            for (int i = 0, flips = 1 + int(random.bounded(16)); i < flips; ++i) {
                const qint64 at = random.bounded(bytes.size());
                bytes[at] = char(random.bounded(256));
            }
            readAsExecutable(bytes);
        }
        // Exports (0), imports (1), delay imports (13) and the CLR header (14), each pointed at
        // the headers, at itself, past every section and at the top of the address space.
        for (const int table : { 0, 1, 13, 14 }) {
            for (const quint32 rva : { 1u, 0x1000u, 0x7fffffffu, 0xffffffffu, 0xfffffff0u, peAt }) {
                QByteArray bytes = real;
                put32(bytes, directories + table * 8, rva);
                put32(bytes, directories + table * 8 + 4, 0xffffffffu);
                readAsExecutable(bytes);
            }
        }
    }
    // A program whose import thunks all point at one huge run of names, and whose name RVAs
    // point at the last byte of a section: read within the budget, never past it.
    if (reals.size() > 2) {
        QByteArray bytes = reals.last();
        for (qint64 at = 0x400; at + 8 <= bytes.size(); at += 8) {
            if (random.bounded(4) == 0)
                put32(bytes, at, 0x1000u + quint32(random.bounded(0x10000)));
        }
        readAsExecutable(bytes);
    }
}

TEST_F(Corpus, ResourceTreesThatLoopOrPointOutside)
{
    const PeLayout layout = sample();
    const qint64 rootEntries = layout.rootTypeEntries;
    const qint64 section = layout.resourceStart;
    struct Damage {
        const char* what;
        qint64 at;
        quint32 value;
    };
    const QList<Damage> damages = {
        { "the icon type points back at the root", rootEntries + 4, 0x80000000u },
        { "the group type points back at the root", rootEntries + 12, 0x80000000u },
        { "the group type points at itself", rootEntries + 12, 0x80000000u | quint32(rootEntries + 8 - section) },
        { "a directory past the end", rootEntries + 12, 0x80000000u | 0x7ffffff0u },
        { "a root with 65535 named and 65535 ID entries", section + 12, 0xffffffffu },
        { "the group's directory with 65535 named entries", section + 64 + 12, 0xffffu },
        { "the resource table's RVA past every section", 0x40 + 24 + 112 + 16, 0x7fff0000u },
        { "e_lfanew past the end", 0x3c, 0xfffffff0u },
        { "65535 sections", 0x40 + 6, 0x0000ffffu },
        { "a section claiming 4 GiB on disk", 0x40 + 24 + 240 + 16, 0xffffffffu },
        { "a section starting past the end", 0x40 + 24 + 240 + 20, 0xfffff000u },
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        QByteArray bytes = layout.file;
        put32(bytes, d.at, d.value);
        readAsExecutable(bytes);
    }
    // Every data entry pointing far past the end, or sized 4 GiB, or to the headers outside the
    // resource section.
    for (const quint32 rva : { 0xfffffff0u, 0x1000u - 0x100u, 0u }) {
        for (const quint32 size : { 0xffffffffu, 0x10u, 0x7fffffffu }) {
            QByteArray bytes = layout.file;
            for (const qint64 boundary : layout.boundaries) {
                if (boundary > section) {
                    put32(bytes, boundary, rva);
                    put32(bytes, boundary + 4, size);
                }
            }
            readAsExecutable(bytes);
        }
    }
}

TEST_F(Corpus, ReadsAreCappedWhateverTheFileAsks)
{
    // A group of eight images that each hold the most an image may (and decode to nothing):
    // the reader gives up within its budget of bytes instead of reading them all.
    QList<PeImage> images;
    const PeImage big { QByteArray(int(PeReadLimits {}.maxImageBytes), 'x'), 32, 32, 32 };
    for (int i = 0; i < 8; ++i)
        images.push_back(big);
    const PeLayout layout = buildPe(images);
    QFile file(m_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(layout.file);
    file.close();
    if (!bytesReadSoFar())
        GTEST_SKIP() << "this system does not count the bytes a process reads";
    auto bytesRead = [] { return bytesReadSoFar().value_or(0); };
    const qint64 before = bytesRead();
    EXPECT_FALSE(readPeIcon(m_path));
    EXPECT_LT(bytesRead() - before, PeReadLimits {}.maxBytesRead + 64 * 1024);
}
