// File names as bytes: every name the disk or the command line can hold comes back unchanged.

#include "base/fsname.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tolvan;

TEST(FsName, EveryByteStringRoundTrips)
{
    const QByteArray cases[] = {
        "plain", "My Game",
        "\xc3\xa9t\xc3\xa9", // valid UTF-8
        "\xef\xbb\xbfGame", // a byte-order mark at the start stays a character
        "bad\xff\xfe", // bytes that never occur in UTF-8
        "\xc3", // a sequence cut short at the end
        "\xc3(", // a lead byte without its continuation
        "\xc0\xaf", // an overlong "/"
        "\xed\xa0\x80", // an encoded surrogate
        "\xf4\x90\x80\x80", // above U+10FFFF
        "\xf0\x9f\x8e\xae game", // outside the BMP
        "line\nbreak\rand\ttab", QByteArray(300, '\x80'),
        "\xf0\x90\x82\x80\x80", // U+10080 (its low surrogate looks like an escape), then a stray byte
    };
    for (const QByteArray& bytes : cases) {
        const QString name = decodeFsName(bytes);
        EXPECT_EQ(encodeFsName(name), bytes) << bytes.toHex().toStdString();
    }
}

TEST(FsName, ValidUtf8DecodesAsQtDoesExceptTheByteOrderMark)
{
    const QByteArray valid = "\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xae";
    EXPECT_EQ(decodeFsName(valid), QString::fromUtf8(valid));
    EXPECT_EQ(decodeFsName(valid), QFile::decodeName(valid));
    EXPECT_FALSE(hasEscapedBytes(decodeFsName(valid)));
    EXPECT_EQ(encodeFsName(QString::fromUtf8(valid)), valid);

    // Qt drops a leading U+FEFF; a name is not a text file, so it stays.
    const QString bom = decodeFsName("\xef\xbb\xbfGame");
    EXPECT_EQ(bom, QString(QChar(0xFEFF)) + QStringLiteral("Game"));
    EXPECT_FALSE(hasEscapedBytes(bom));
}

TEST(FsName, BytesThatAreNotUtf8AreEscapedOneEach)
{
    const QString name = decodeFsName("a\xff"
                                      "b");
    ASSERT_EQ(name.size(), 3);
    EXPECT_EQ(name.at(1).unicode(), 0xDCFF);
    EXPECT_TRUE(hasEscapedBytes(name));
    // A real surrogate pair is a character, not two escapes.
    EXPECT_FALSE(hasEscapedBytes(decodeFsName("\xf0\x9f\x8e\xae")));
}

// Which names take one lock: on a Desktop that does not tell case apart (macOS as it comes), the
// names that would write one bundle; elsewhere only the same name.
TEST(FsName, SameNameKeyFollowsTheFileSystemsCase)
{
    struct Case {
        const char* what;
        QString a;
        QString b;
        bool sameWhenCaseBlind;
    };
    const QString composed = QStringLiteral("Caf\u00e9");
    const QString decomposed = QStringLiteral("Cafe\u0301");
    const Case cases[] = {
        { "letter case", QStringLiteral("Game"), QStringLiteral("game"), true },
        { "all capitals", QStringLiteral("Game"), QStringLiteral("GAME"), true },
        { "composed and decomposed accent", composed, decomposed, true },
        { "accent and case together", composed.toUpper(), decomposed, true },
        { "Greek, final sigma too", QStringLiteral("\u039f\u0394\u039f\u03a3"),
            QStringLiteral("\u03bf\u03b4\u03bf\u03c2"), true },
        { "different names", QStringLiteral("Game"), QStringLiteral("Game 2"), false },
        { "an accent is not its base letter", QStringLiteral("Cafe"), composed, false },
        { "a space is not nothing", QStringLiteral("My Game"), QStringLiteral("MyGame"), false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameNameKey(c.a, false) == sameNameKey(c.b, false), c.sameWhenCaseBlind) << c.what;
        // Where case counts, a name is its own key: only identical names share one.
        EXPECT_EQ(sameNameKey(c.a, true), c.a) << c.what;
        EXPECT_EQ(sameNameKey(c.a, true) == sameNameKey(c.b, true), c.a == c.b) << c.what;
    }
}
