// The icon of a Windows executable: read from programs that Debian's Wine ships and from one
// built here with MinGW, with icoutils (wrestool, icotool) reading the same files as the oracle;
// from executables made in memory (32- and 64-bit); and nothing from what is not one.

#include "pebuilder.h"
#include "samepixels.h"

#include "icons/executableicon.h"
#include "icons/peicon.h"
#include "support/processio.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

QByteArray run(const QString& program, const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

// What icoutils reads from the first icon group of exe: the entries as "W×H×bits" in group order,
// and the .ico file of that group, written to folder.
struct Oracle {
    QStringList entries;
    QString ico;
};

Oracle oracleFor(const QString& exe, const QString& folder)
{
    Oracle oracle;
    const QString listing = QString::fromUtf8(run(QStringLiteral("wrestool"), { QStringLiteral("-l"), exe }));
    const QRegularExpression group(QStringLiteral("--type=14 --name=(\\S+)"));
    const QRegularExpressionMatch first = group.match(listing);
    if (!first.hasMatch())
        return oracle;
    oracle.ico = folder + QStringLiteral("/group.ico");
    QFile ico(oracle.ico);
    if (!ico.open(QIODevice::WriteOnly))
        return oracle;
    ico.write(run(QStringLiteral("wrestool"),
        { QStringLiteral("-x"), QStringLiteral("--type=14"), QStringLiteral("--name=") + first.captured(1), exe }));
    ico.close();
    const QString icons = QString::fromUtf8(run(QStringLiteral("icotool"), { QStringLiteral("-l"), oracle.ico }));
    const QRegularExpression entry(QStringLiteral("--width=(\\d+) --height=(\\d+) --bit-depth=(\\d+)"));
    for (const QRegularExpressionMatch& m : entry.globalMatch(icons))
        oracle.entries << m.captured(1) + QLatin1Char('x') + m.captured(2) + QLatin1Char('x') + m.captured(3);
    return oracle;
}

// The image icotool extracts from the oracle's .ico for one size and depth. icotool stumbles
// over a bitmap that follows a PNG entry in one file (it checks the bitmap against the PNG's
// size), so the entry is first copied alone into an .ico of its own: bytes moved, not decoded.
QImage oracleImage(const Oracle& oracle, const PeIconEntry& wanted, const QString& folder)
{
    QFile file(oracle.ico);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray ico = file.readAll();
    auto u16 = [&](qsizetype at) { return int(quint8(ico[at])) | int(quint8(ico[at + 1])) << 8; };
    auto u32 = [&](qsizetype at) { return qsizetype(u16(at)) | qsizetype(u16(at + 2)) << 16; };
    for (int i = 0; i < u16(4); ++i) {
        const qsizetype entry = 6 + 16 * qsizetype(i);
        const int width = quint8(ico[entry]) == 0 ? 256 : quint8(ico[entry]);
        const int height = quint8(ico[entry + 1]) == 0 ? 256 : quint8(ico[entry + 1]);
        if (width != wanted.width || height != wanted.height || u16(entry + 6) != wanted.bitCount)
            continue;
        QByteArray one = ico.left(6);
        one[4] = 1;
        one[5] = 0;
        one += ico.mid(entry, 12);
        one += QByteArray("\x16\0\0\0", 4);
        one += ico.mid(u32(entry + 12), u32(entry + 8));
        const QString single = TestTree::writeFile(folder + QStringLiteral("/one.ico"), one);
        const QString out = folder + QStringLiteral("/oracle.png");
        QFile::remove(out);
        run(QStringLiteral("icotool"), { QStringLiteral("-x"), QStringLiteral("-o"), out, single });
        return QImage(out);
    }
    return {};
}

QStringList entryNames(const PeIcon& icon)
{
    QStringList names;
    for (const PeIconEntry& e : icon.entries)
        names << QStringLiteral("%1x%2x%3").arg(e.width).arg(e.height).arg(e.bitCount);
    return names;
}

// Reads exe at each side and checks entries and pixels against icoutils.
void expectAsIcoutilsReads(const QString& exe)
{
    QTemporaryDir folder;
    const Oracle oracle = oracleFor(exe, folder.path());
    ASSERT_FALSE(oracle.entries.isEmpty()) << "wrestool finds no icon group in " << exe.toStdString();
    const std::optional<PeIcon> icon = readPeIcon(exe);
    ASSERT_TRUE(icon) << exe.toStdString();
    EXPECT_EQ(entryNames(*icon), oracle.entries);
    for (const int side : { 0, 16, 32, 48, 256 }) {
        SCOPED_TRACE(side);
        const std::optional<PeIcon> chosen = readPeIcon(exe, side);
        ASSERT_TRUE(chosen);
        EXPECT_TRUE(samePixels(readExecutableIcon(exe, side), oracleImage(oracle, chosen->chosen, folder.path())));
    }
}

} // namespace

TEST(PeIcon, WineProgramsReadAsIcoutilsReadsThem)
{
    for (const QString& name : { QStringLiteral("winemine.exe"), QStringLiteral("notepad.exe") }) {
        SCOPED_TRACE(name.toStdString());
        const QString exe = wineProgram(name);
        ASSERT_FALSE(exe.isEmpty()) << "libwine ships no " << name.toStdString();
        expectAsIcoutilsReads(exe);
    }
}

TEST(PeIcon, WineProgramsGiveTheirLargestImageAndTheBestOneForEachSize)
{
    const QString exe = wineProgram(QStringLiteral("winemine.exe"));
    ASSERT_FALSE(exe.isEmpty());
    struct Case {
        int wanted;
        int side;
        int bits;
    };
    // Its group holds 256 (32 bits), 48, 32 and 16 in 32, 8 and 4 bits.
    for (const Case c :
        { Case { 0, 256, 32 }, Case { 16, 16, 32 }, Case { 20, 32, 32 }, Case { 33, 48, 32 }, Case { 512, 256, 32 } }) {
        SCOPED_TRACE(c.wanted);
        const std::optional<PeIcon> icon = readPeIcon(exe, c.wanted);
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->chosen.width, c.side);
        EXPECT_EQ(icon->chosen.bitCount, c.bits);
        EXPECT_EQ(readExecutableIcon(exe, c.wanted).size(), QSize(c.side, c.side));
    }
}

TEST(PeIcon, ProgramBuiltWithMinGwAndAnRcIconGivesTheImagesItWasGiven)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    const QImage small = patternImage(16, qRgb(200, 30, 30), qRgb(0, 0, 255));
    const QImage medium = patternImage(32, qRgb(30, 160, 40), qRgb(255, 255, 255));
    QImage large = patternImage(256, qRgba(0, 0, 0, 0), qRgb(250, 200, 0)); // transparent but its diagonal
    ASSERT_TRUE(small.save(d + QStringLiteral("/s.png")) && medium.save(d + QStringLiteral("/m.png"))
        && large.save(d + QStringLiteral("/l.png")));
    int status = -1;
    run(QStringLiteral("icotool"),
        { QStringLiteral("-c"), QStringLiteral("-o"), d + QStringLiteral("/app.ico"), d + QStringLiteral("/s.png"),
            d + QStringLiteral("/m.png"), QStringLiteral("--raw=") + d + QStringLiteral("/l.png") },
        &status);
    ASSERT_EQ(status, 0);
    TestTree::writeFile(d + QStringLiteral("/app.rc"), "1 ICON \"app.ico\"\n");
    TestTree::writeFile(d + QStringLiteral("/main.cpp"), "int main() { return 0; }\n");
    QProcess windres;
    windres.setWorkingDirectory(d);
    windres.start(QStringLiteral("x86_64-w64-mingw32-windres"),
        { QStringLiteral("app.rc"), QStringLiteral("-O"), QStringLiteral("coff"), QStringLiteral("-o"),
            QStringLiteral("app.res.o") });
    ASSERT_TRUE(windres.waitForFinished(60000) && windres.exitCode() == 0)
        << windres.readAllStandardError().toStdString();
    QProcess gxx;
    gxx.setWorkingDirectory(d);
    gxx.start(QStringLiteral("x86_64-w64-mingw32-g++"),
        { QStringLiteral("main.cpp"), QStringLiteral("app.res.o"), QStringLiteral("-o"), QStringLiteral("app.exe") });
    ASSERT_TRUE(gxx.waitForFinished(120000) && gxx.exitCode() == 0) << gxx.readAllStandardError().toStdString();
    const QString exe = d + QStringLiteral("/app.exe");

    expectAsIcoutilsReads(exe);
    EXPECT_TRUE(samePixels(readExecutableIcon(exe), large));
    EXPECT_TRUE(samePixels(readExecutableIcon(exe, 32), medium));
    EXPECT_TRUE(samePixels(readExecutableIcon(exe, 17), medium));
    EXPECT_TRUE(samePixels(readExecutableIcon(exe, 8), small));

    // The same program without a resource script has no icon.
    QProcess bare;
    bare.setWorkingDirectory(d);
    bare.start(QStringLiteral("x86_64-w64-mingw32-g++"),
        { QStringLiteral("main.cpp"), QStringLiteral("-o"), QStringLiteral("bare.exe") });
    ASSERT_TRUE(bare.waitForFinished(120000) && bare.exitCode() == 0);
    EXPECT_FALSE(readPeIcon(d + QStringLiteral("/bare.exe")));
    EXPECT_TRUE(readExecutableIcon(d + QStringLiteral("/bare.exe")).isNull());
}

TEST(PeIcon, ThirtyTwoAndSixtyFourBitExecutablesMadeHereReadAlike)
{
    const QImage bitmap = patternImage(48, qRgb(10, 20, 200), qRgb(255, 0, 0));
    const QImage png = patternImage(64, qRgba(0, 128, 0, 255), qRgb(255, 255, 0));
    for (const bool pe32 : { true, false }) {
        SCOPED_TRACE(pe32 ? "PE32" : "PE32+");
        QTemporaryDir dir;
        const QString exe = TestTree::writeFile(dir.path() + QStringLiteral("/made.exe"),
            buildPe({ bitmapIconImage(bitmap), pngIconImage(png) }, pe32).file);
        // icoutils agrees that this is a well-formed executable with this icon.
        expectAsIcoutilsReads(exe);
        EXPECT_TRUE(samePixels(readExecutableIcon(exe), png));
        EXPECT_TRUE(samePixels(readExecutableIcon(exe, 48), bitmap));
    }
}

TEST(PeIcon, WhatIsNotAnExecutableWithAnIconGivesNothing)
{
    TestTree tree;
    const QString b = tree.base();
    const QString fifo = b + QStringLiteral("/game.exe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const QString noIcon = TestTree::writeFile(b + QStringLiteral("/noicon.exe"), buildPe({}).file);
    QFile::link(fifo, b + QStringLiteral("/link.exe"));
    const QStringList cases = {
        TestTree::writeFile(b + QStringLiteral("/start.bat"), "@echo off\r\nstart game.exe\r\n"),
        TestTree::writeFile(b + QStringLiteral("/empty.exe")), TestTree::writeFile(b + QStringLiteral("/mz.exe"), "MZ"),
        TestTree::writeFile(b + QStringLiteral("/text.exe"), QByteArray(4096, 'M')),
        TestTree::makeDir(b + QStringLiteral("/folder.exe")),
        fifo, // must not wait for a writer
        b + QStringLiteral("/link.exe"), // a link to the FIFO
        QStringLiteral("/dev/zero"), // endless
        b + QStringLiteral("/missing.exe"),
        noIcon, // a resource section without an icon in it
    };
    for (const QString& path : cases) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(readPeIcon(path));
        EXPECT_TRUE(readExecutableIcon(path).isNull());
    }
}

TEST(PeIcon, ReadsOnlyHeadersAndResourcesOfALargeSparseExecutable)
{
    TestTree tree;
    const QImage png = patternImage(256, qRgb(1, 2, 3), qRgb(200, 100, 50));
    const QImage bitmap = patternImage(32, qRgb(90, 90, 90), qRgb(0, 0, 0));
    // 256 MiB, the resources at the end as a linker puts them after code and data.
    const PeLayout layout = buildPe({ bitmapIconImage(bitmap), pngIconImage(png) }, false, qint64(256) << 20);
    const QString exe = tree.base() + QStringLiteral("/big.exe");
    ASSERT_TRUE(writePe(layout, exe));

    if (!bytesReadSoFar())
        GTEST_SKIP() << "this system does not count the bytes a process reads";
    auto bytesRead = [] { return bytesReadSoFar().value_or(-1); };
    const qint64 before = bytesRead();
    const std::optional<PeIcon> icon = readPeIcon(exe);
    const qint64 read = bytesRead() - before;
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->chosen.width, 256);
    // The headers, the directories and the one image chosen, plus reading /proc/self/io itself.
    EXPECT_LT(read, 64 * 1024) << read;
    EXPECT_TRUE(samePixels(readExecutableIcon(exe), png));
}
