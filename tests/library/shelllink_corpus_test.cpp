// The shortcut reader against damaged shortcuts, built with AddressSanitizer: cut at every
// structure boundary and every byte of the first kilobyte, random bytes flipped (fixed seed),
// sizes and offsets set to what loops, overflows or points outside, huge counts. Each must give a
// shortcut or nothing: no crash, no read outside the bytes, no allocation beyond the limit below.

#include "lnkbuilder.h"

#include "library/shelllink.h"

#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

extern "C" const char* __asan_default_options()
{
    return "max_allocation_size_mb=64:allocator_may_return_null=0:detect_leaks=0";
}

using namespace tolvan;
using namespace tolvan::test;

namespace {

LnkLayout sample()
{
    return buildLnk({ QStringLiteral("C:\\Program Files\\Game\\Game.exe"), QStringLiteral("Game"),
        QStringLiteral(".\\Game.exe"), QStringLiteral("C:\\Program Files\\Game"), QStringLiteral("--level \"3 x\""),
        QStringLiteral("C:\\Program Files\\Game\\Game.exe") });
}

void set32(QByteArray& b, qint64 at, quint32 v)
{
    if (at < 0 || at + 4 > b.size())
        return;
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xff);
}

void set16(QByteArray& b, qint64 at, quint16 v)
{
    if (at < 0 || at + 2 > b.size())
        return;
    b[at] = char(v & 0xff);
    b[at + 1] = char(v >> 8);
}

int g_read = 0;

void readIt(const QByteArray& bytes)
{
    if (const std::optional<ShellLink> link = readShellLink(bytes)) {
        for (const QString* text : { &link->target, &link->workingDirectory, &link->arguments, &link->iconLocation })
            EXPECT_LE(text->size(), bytes.size());
        (void)splitWindowsCommandLine(link->arguments);
    }
    ++g_read;
}

} // namespace

// Shortcuts Wine wrote, with item lists of Unicode names: cut at every byte, and bytes flipped.
TEST(ShellLinkCorpus, WineWrittenShortcutsCutAndFlipped)
{
    QRandomGenerator random(20261218);
    for (const char* name : { "wine-latin.lnk", "wine-cyrillic.lnk" }) {
        QFile file(QStringLiteral(TOLVAN_SHORTCUTS_DIR "/") + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        const QByteArray clean = file.readAll();
        ASSERT_TRUE(readShellLink(clean)) << name;
        for (qsizetype cut = 0; cut <= clean.size(); ++cut)
            readIt(clean.left(cut));
        for (int round = 0; round < 5000; ++round) {
            QByteArray bytes = clean;
            for (int i = 0, flips = 1 + int(random.bounded(6)); i < flips; ++i)
                bytes[random.bounded(bytes.size())] = char(random.bounded(256));
            readIt(bytes);
        }
    }
}

TEST(ShellLinkCorpus, CutsEverywhere)
{
    const LnkLayout layout = sample();
    ASSERT_TRUE(readShellLink(layout.file));
    for (qint64 cut = 0; cut <= layout.file.size(); ++cut)
        readIt(layout.file.left(cut));
    EXPECT_GT(g_read, 100);
}

TEST(ShellLinkCorpus, RandomByteFlipsWithAFixedSeed)
{
    QRandomGenerator random(20261217);
    const QByteArray clean = sample().file;
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes = clean;
        for (int i = 0, flips = 1 + int(random.bounded(8)); i < flips; ++i) {
            const qint64 at = random.bounded(bytes.size());
            bytes[at] = char(random.bounded(256));
        }
        readIt(bytes);
    }
}

TEST(ShellLinkCorpus, SizesAndOffsetsThatLoopOverflowOrPointOutside)
{
    const LnkLayout layout = sample();
    const quint32 values[]
        = { 0, 1, 3, 0x1b, 0x1c, 0x24, 0x7fff, 0xffff, 0x7fffffff, 0x80000000, 0xfffffffc, 0xffffffff };
    // Every 16- and 32-bit field at every structure boundary and the fields after it.
    for (const qint64 boundary : layout.boundaries) {
        for (qint64 field = boundary; field < boundary + 40; field += 2) {
            for (const quint32 value : values) {
                QByteArray bytes = layout.file;
                set32(bytes, field, value);
                readIt(bytes);
                bytes = layout.file;
                set16(bytes, field, quint16(value));
                readIt(bytes);
            }
        }
    }
    // Strings with no NUL to their end, and a huge count at the end of the file.
    QByteArray unterminated = layout.file;
    unterminated.replace(QByteArray(1, '\0'), QByteArray(1, 'x'));
    readIt(unterminated);
    QByteArray huge = layout.file.left(layout.file.size() - 4);
    huge.append("\xff\xff", 2);
    readIt(huge);
}
