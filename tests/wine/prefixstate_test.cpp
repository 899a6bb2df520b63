// Which prefixes are half-made, and that one Wine is working in is never taken away.

#include "base/fsname.h"
#include "wine/prefixstate.h"

#include "support/testtree.h"

#include <QDir>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

TEST(PrefixState, OnlyAPrefixWhoseFirstStartStoppedIsHalfMade)
{
    // The trash is the test home's.
    qunsetenv("XDG_DATA_HOME");
    TestTree tree;
    struct Case {
        const char* name;
        QStringList folders;
        QStringList files;
        bool halfMade;
    };
    const Case cases[] = {
        { "Missing", {}, {}, false },
        { "Empty", { QString() }, {}, false },
        { "Begun", { QStringLiteral("drive_c/windows") }, {}, true },
        { "Some files", { QStringLiteral("drive_c/users") }, { QStringLiteral(".update-timestamp") }, true },
        { "Made", { QStringLiteral("drive_c/windows/system32") }, { QStringLiteral("system.reg") }, false },
        { "System folder", { QStringLiteral("drive_c/windows/system32") }, {}, false },
        // Written by a stand-in Wine or a registry of a prefix made elsewhere: taken as made.
        { "Registry", {}, { QStringLiteral("system.reg") }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString prefix = tree.base() + QStringLiteral("/prefixes/") + QLatin1String(c.name);
        for (const QString& folder : c.folders)
            ASSERT_TRUE(QDir().mkpath(prefix + QLatin1Char('/') + folder));
        for (const QString& file : c.files)
            TestTree::writeFile(prefix + QLatin1Char('/') + file, "x");
        EXPECT_EQ(isHalfMadePrefix(prefix), c.halfMade);
    }
    // A link to a half-made folder, or a file, is no prefix of ours to judge.
    const QString begun = tree.base() + QStringLiteral("/prefixes/Begun");
    ASSERT_EQ(
        ::symlink(encodeFsName(begun).constData(), encodeFsName(tree.base() + QStringLiteral("/link")).constData()), 0);
    EXPECT_FALSE(isHalfMadePrefix(tree.base() + QStringLiteral("/link")));
    EXPECT_FALSE(isHalfMadePrefix(TestTree::writeFile(tree.base() + QStringLiteral("/file"), "x")));

    const Result<bool> discarded = discardHalfMadePrefix(tree.paths(), begun);
    ASSERT_TRUE(discarded) << discarded.error().reason.toStdString();
    EXPECT_TRUE(*discarded);
    EXPECT_FALSE(QFileInfo::exists(begun));
    EXPECT_TRUE(QFileInfo(tree.home() + QStringLiteral("/.local/share/Trash/files/Begun/drive_c/windows")).isDir());
    const Result<bool> again = discardHalfMadePrefix(tree.paths(), tree.base() + QStringLiteral("/prefixes/Made"));
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
}

// A half-made prefix that Wine's server answers for is Wine at work on its first start: kept.
TEST(PrefixState, APrefixWineRunsInIsKept)
{
    TestTree tree;
    const QString prefix = tree.base() + QStringLiteral("/prefixes/Busy");
    ASSERT_TRUE(QDir().mkpath(prefix + QStringLiteral("/drive_c/windows")));
    struct stat info { };
    ASSERT_EQ(::stat(encodeFsName(prefix).constData(), &info), 0);
    char folder[200];
    std::snprintf(folder, sizeof folder, "/tmp/.wine-%u/server-%llx-%llx", unsigned(::getuid()),
        static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino));
    ASSERT_TRUE(QDir().mkpath(QString::fromLatin1(folder)));
    const std::string socketPath = std::string(folder) + "/socket";
    EXPECT_FALSE(wineServerRunsIn(prefix));

    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ::unlink(socketPath.c_str());
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 4), 0);

    EXPECT_TRUE(wineServerRunsIn(prefix));
    const Result<bool> discarded = discardHalfMadePrefix(tree.paths(), prefix);
    ASSERT_TRUE(discarded);
    EXPECT_FALSE(*discarded);
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/drive_c/windows")).isDir());

    // A socket left by a server that has gone answers no more.
    ::close(server);
    EXPECT_FALSE(wineServerRunsIn(prefix));
    ::unlink(socketPath.c_str());
    ::rmdir(folder);
}
