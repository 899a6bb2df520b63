// Writing a bundle onto the Desktop: exactly the files of the format, re-packing over an older
// bundle, and the failures that must lose nothing (the older bundle stays whole, no staging
// folder is left behind).

#include "packer/bundleformat.h"
#include "packer/packoperation.h"

#include "support/mounts.h"
#include "support/printers.h"
#include "support/testtree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// Everything under a folder, hidden entries included: relative path -> kind, mode and bytes.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        QByteArray description = QByteArray::number(info.st_mode, 8) + ':';
        if (S_ISREG(info.st_mode))
            description += TestTree::readFile(path);
        entries.insert(path.mid(folder.size() + 1), description);
    }
    return entries;
}

QStringList desktopEntries(const TestTree& tree)
{
    return QDir(tree.home() + QStringLiteral("/Desktop"))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString uuidOf(const QString& bundle)
{
    const QByteArray plist = TestTree::readFile(bundle + QStringLiteral("/Contents/Info.plist"));
    const QRegularExpression id(QStringLiteral("com\\.tolvan\\.([0-9A-F-]{36})<"));
    return id.match(QString::fromUtf8(plist)).captured(1);
}

class PackOperation : public ::testing::Test {
protected:
    PackRequest request(const QString& exe, const QString& name = QStringLiteral("Game"), Mode mode = Mode::Dx12Metal) const
    {
        return PackRequest{tree.home(), exe, name, QStringLiteral("/usr/bin/wine64"), mode};
    }
    QString exe(const QString& fileName = QStringLiteral("Game.exe"), const QByteArray& content = "MZ game") const
    {
        return TestTree::writeFile(tree.base() + QStringLiteral("/picked/") + fileName, content, 0644);
    }
    QString bundle(const QString& name = QStringLiteral("Game")) const
    {
        return tree.home() + QStringLiteral("/Desktop/") + name + QStringLiteral(".app");
    }
    QString prefix(const QString& name = QStringLiteral("Game")) const
    {
        return tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/") + name;
    }

    TestTree tree;
};

}  // namespace

TEST_F(PackOperation, WritesExactlyTheFilesOfTheFormat)
{
    const mode_t mask = ::umask(022);
    const Result<QString> written = writeBundle(request(exe(QStringLiteral("Setup 1.exe")), QStringLiteral("My Game"), Mode::Classic));
    ::umask(mask);
    ASSERT_TRUE(written) << written.error().reason.toStdString();
    EXPECT_EQ(*written, bundle(QStringLiteral("My Game")));

    const QMap<QString, QByteArray> files = snapshot(*written);
    EXPECT_EQ(files.keys(),
              (QStringList{QStringLiteral("Contents"), QStringLiteral("Contents/Info.plist"),
                           QStringLiteral("Contents/MacOS"), QStringLiteral("Contents/MacOS/launcher"),
                           QStringLiteral("Contents/Resources"), QStringLiteral("Contents/Resources/Setup 1.exe"),
                           QStringLiteral("Contents/Resources/tolvan.marker")}));
    // Folders get the ordinary mode of a new folder, even though they were built in a staging
    // folder that mkdtemp makes private.
    EXPECT_EQ(files.value(QStringLiteral("Contents")), QByteArray("40755:"));
    EXPECT_EQ(snapshot(tree.home() + QStringLiteral("/Desktop")).value(QStringLiteral("My Game.app")),
              QByteArray("40755:"));
    EXPECT_EQ(files.value(QStringLiteral("Contents/MacOS/launcher")),
              "100755:" + launcherScript(prefix(QStringLiteral("My Game")), QStringLiteral("/usr/bin/wine64"),
                                         *written + QStringLiteral("/Contents/Resources/Setup 1.exe"), Mode::Classic));
    EXPECT_EQ(files.value(QStringLiteral("Contents/Resources/tolvan.marker")), QByteArray("100644:tp"));
    EXPECT_EQ(files.value(QStringLiteral("Contents/Resources/Setup 1.exe")), QByteArray("100644:MZ game"));
    EXPECT_EQ(files.value(QStringLiteral("Contents/Info.plist")),
              "100644:" + infoPlist(uuidOf(*written), QStringLiteral("My Game")));

    EXPECT_TRUE(QFileInfo(prefix(QStringLiteral("My Game"))).isDir());
    EXPECT_TRUE(QDir(prefix(QStringLiteral("My Game"))).isEmpty());
    EXPECT_EQ(desktopEntries(tree), QStringList{QStringLiteral("My Game.app")});
}

TEST_F(PackOperation, RepackReplacesTheBundleWholeAndKeepsThePrefix)
{
    ASSERT_TRUE(writeBundle(request(exe(QStringLiteral("Old.exe")), QStringLiteral("Game"), Mode::Classic)));
    const QString firstUuid = uuidOf(bundle());
    TestTree::writeFile(bundle() + QStringLiteral("/Contents/Resources/extra.dll"), "left over");
    TestTree::writeFile(prefix() + QStringLiteral("/drive_c/save.dat"), "progress");
    TestTree::writeFile(prefix() + QStringLiteral("/system.reg"), "registry");
    const QMap<QString, QByteArray> prefixBefore = snapshot(prefix());

    ASSERT_TRUE(writeBundle(request(exe(QStringLiteral("New.exe"), "MZ new"), QStringLiteral("Game"), Mode::Dx12Metal)));

    EXPECT_EQ(snapshot(bundle()).keys(),
              (QStringList{QStringLiteral("Contents"), QStringLiteral("Contents/Info.plist"),
                           QStringLiteral("Contents/MacOS"), QStringLiteral("Contents/MacOS/launcher"),
                           QStringLiteral("Contents/Resources"), QStringLiteral("Contents/Resources/New.exe"),
                           QStringLiteral("Contents/Resources/tolvan.marker")}));
    EXPECT_EQ(TestTree::readFile(bundle() + QStringLiteral("/Contents/Resources/New.exe")), QByteArray("MZ new"));
    EXPECT_TRUE(TestTree::readFile(bundle() + QStringLiteral("/Contents/MacOS/launcher")).contains("WINEDEBUG=-all"));
    EXPECT_EQ(snapshot(prefix()), prefixBefore);
    const QString secondUuid = uuidOf(bundle());
    EXPECT_FALSE(secondUuid.isEmpty());
    EXPECT_NE(secondUuid, firstUuid);
    EXPECT_EQ(desktopEntries(tree), QStringList{QStringLiteral("Game.app")});
}

// The executable copy of an existing bundle chosen for re-packing under the same name: it must
// be read before the older bundle goes away.
TEST_F(PackOperation, RepackFromTheExecutableCopyInsideTheBundle)
{
    ASSERT_TRUE(writeBundle(request(exe(QStringLiteral("Game.exe"), "MZ original"))));
    const QString inside = bundle() + QStringLiteral("/Contents/Resources/Game.exe");
    const Result<QString> written = writeBundle(request(inside, QStringLiteral("Game"), Mode::Classic));
    ASSERT_TRUE(written) << written.error().reason.toStdString();
    EXPECT_EQ(TestTree::readFile(inside), QByteArray("MZ original"));
    EXPECT_TRUE(TestTree::readFile(bundle() + QStringLiteral("/Contents/MacOS/launcher")).contains("WINEESYNC=1"));
    EXPECT_EQ(desktopEntries(tree), QStringList{QStringLiteral("Game.app")});
}

TEST_F(PackOperation, AFolderChosenAsTheExecutableIsCopiedWhole)
{
    const QString folder = TestTree::makeDir(tree.base() + QStringLiteral("/picked/Tool"));
    TestTree::writeFile(folder + QStringLiteral("/bin/tool.exe"), "MZ tool");
    ASSERT_TRUE(writeBundle(request(folder, QStringLiteral("Tool"))));
    EXPECT_EQ(TestTree::readFile(bundle(QStringLiteral("Tool")) + QStringLiteral("/Contents/Resources/Tool/bin/tool.exe")),
              QByteArray("MZ tool"));
}

TEST_F(PackOperation, AFolderHoldingTheDesktopIsRefused)
{
    TestTree::makeDir(tree.home() + QStringLiteral("/Desktop"));
    const Result<QString> written = writeBundle(request(tree.home(), QStringLiteral("Home")));
    ASSERT_FALSE(written);
    EXPECT_EQ(desktopEntries(tree), QStringList());
}

TEST_F(PackOperation, AGoneExecutableLeavesTheOlderBundleWhole)
{
    ASSERT_TRUE(writeBundle(request(exe())));
    const QMap<QString, QByteArray> before = snapshot(bundle());
    const Result<QString> written = writeBundle(request(tree.base() + QStringLiteral("/picked/Vanished.exe")));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), (Failure{FailureKind::Missing, QStringLiteral("the executable is gone")}));
    EXPECT_EQ(snapshot(bundle()), before);
    EXPECT_EQ(desktopEntries(tree), QStringList{QStringLiteral("Game.app")});
}

TEST_F(PackOperation, ADesktopThatIsAFileIsReported)
{
    TestTree::writeFile(tree.home() + QStringLiteral("/Desktop"), "not a folder");
    const Result<QString> written = writeBundle(request(exe()));
    ASSERT_FALSE(written);
    EXPECT_FALSE(written.error().reason.isEmpty());
    EXPECT_EQ(TestTree::readFile(tree.home() + QStringLiteral("/Desktop")), QByteArray("not a folder"));
}

TEST_F(PackOperation, AReadOnlyDesktopLeavesTheOlderBundleWhole)
{
    ScopedTmpfs desktop(tree.home() + QStringLiteral("/Desktop"), 4 << 20);
    if (!desktop.mounted())
        GTEST_SKIP() << desktop.error().toStdString();
    ASSERT_TRUE(writeBundle(request(exe())));
    const QMap<QString, QByteArray> before = snapshot(bundle());
    ASSERT_TRUE(desktop.setReadOnly(true));

    const Result<QString> written = writeBundle(request(exe(QStringLiteral("Game.exe"), "MZ newer")));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), (Failure{FailureKind::NotWritable, QStringLiteral("the Desktop is not writable")}));
    EXPECT_EQ(snapshot(bundle()), before);
    EXPECT_EQ(desktopEntries(tree), QStringList{QStringLiteral("Game.app")});
}

TEST_F(PackOperation, AFullDesktopLeavesTheOlderBundleWholeAndNoStaging)
{
    ScopedTmpfs desktop(tree.home() + QStringLiteral("/Desktop"), 1 << 20);
    if (!desktop.mounted())
        GTEST_SKIP() << desktop.error().toStdString();
    ASSERT_TRUE(writeBundle(request(exe())));
    const QMap<QString, QByteArray> before = snapshot(bundle());

    const Result<QString> written = writeBundle(request(exe(QStringLiteral("Game.exe"), QByteArray(3 << 20, 'x'))));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), (Failure{FailureKind::DiskFull, QStringLiteral("the disk is full")}));
    EXPECT_EQ(snapshot(bundle()), before);
    EXPECT_EQ(desktopEntries(tree), QStringList{QStringLiteral("Game.app")});
}

// Full after the copy, while the small text files are written: the failure must still be told,
// the older bundle kept and the staging folder removed, not only when the big copy fails.
TEST_F(PackOperation, ADesktopThatFillsUpAfterTheCopyLosesNothing)
{
    ScopedTmpfs desktop(tree.home() + QStringLiteral("/Desktop"), 1 << 20);
    if (!desktop.mounted())
        GTEST_SKIP() << desktop.error().toStdString();
    ASSERT_TRUE(writeBundle(request(exe())));
    const QMap<QString, QByteArray> before = snapshot(bundle());

    // Fill the disk, then give back exactly two pages: room for the copy, none for Info.plist.
    const QString fillerPath = tree.home() + QStringLiteral("/Desktop/.filler");
    QFile filler(fillerPath);
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray page(4096, 'f');
    while (filler.write(page) == page.size() && filler.flush()) {
    }
    filler.close();
    const qint64 filled = QFileInfo(fillerPath).size() / 4096 * 4096;
    ASSERT_TRUE(QFile::resize(fillerPath, filled - 2 * 4096));

    const Result<QString> written = writeBundle(request(exe(QStringLiteral("Game.exe"), QByteArray(2 * 4096, 'x'))));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), (Failure{FailureKind::DiskFull, QStringLiteral("the disk is full")}));
    EXPECT_EQ(snapshot(bundle()), before);
    EXPECT_EQ(desktopEntries(tree), (QStringList{QStringLiteral(".filler"), QStringLiteral("Game.app")}));
}
