#include "library/desktopwatch.h"

#include "support/eventwait.h"
#include "support/testtree.h"

#include <QDir>
#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

namespace tolvan {
namespace {

using test::TestTree;
using test::waitUntil;

// Gives a change that should not be told the time a told one would take to arrive.
void settle()
{
    waitUntil([] { return false; }, 500);
}

TEST(DesktopWatch, TellsOfChangesOnTheDesktopOnceTheySettle)
{
    TestTree tree;
    TestTree::makeDir(tree.paths().desktop());
    DesktopWatch watch(tree.paths());
    QSignalSpy told(&watch, &DesktopWatch::changed);

    for (int i = 0; i < 20; ++i)
        TestTree::writeFile(tree.paths().desktop() + QStringLiteral("/Copied.app/Contents/file%1").arg(i));
    EXPECT_TRUE(waitUntil([&] { return told.count() > 0; }, 5000));
    settle();

    // A rename on the Desktop is a change; one deep inside a bundle is not (only the folder's own
    // entries are watched).
    qsizetype before = told.count();
    ASSERT_TRUE(QDir().rename(tree.paths().desktop() + QStringLiteral("/Copied.app"),
        tree.paths().desktop() + QStringLiteral("/Renamed.app")));
    EXPECT_TRUE(waitUntil([&] { return told.count() > before; }, 5000));
    settle();
    before = told.count();
    TestTree::writeFile(tree.paths().desktop() + QStringLiteral("/Renamed.app/Contents/more"));
    settle();
    EXPECT_EQ(told.count(), before);
}

TEST(DesktopWatch, FollowsADesktopMadeLaterOrMadeAgainButNotTheRestOfHome)
{
    TestTree tree;
    TestTree::makeDir(tree.paths().home);
    DesktopWatch watch(tree.paths());
    QSignalSpy told(&watch, &DesktopWatch::changed);

    TestTree::writeFile(tree.paths().home + QStringLiteral("/.bash_history"), "ls\n");
    settle();
    EXPECT_EQ(told.count(), 0);

    // Each step waits for its own news before the next, so none can hide behind another.
    const auto toldOnce = [&](const std::function<void()>& change) {
        settle();
        const qsizetype before = told.count();
        change();
        return waitUntil([&] { return told.count() > before; }, 5000);
    };
    EXPECT_TRUE(toldOnce([&] { TestTree::makeDir(tree.paths().desktop()); }));
    EXPECT_TRUE(toldOnce([&] { TestTree::makeDir(tree.paths().desktop() + QStringLiteral("/A.app")); }));
    EXPECT_TRUE(toldOnce([&] { QDir(tree.paths().desktop()).removeRecursively(); }));
    EXPECT_TRUE(toldOnce([&] { TestTree::makeDir(tree.paths().desktop() + QStringLiteral("/B.app")); }));
    EXPECT_TRUE(toldOnce([&] { TestTree::makeDir(tree.paths().desktop() + QStringLiteral("/C.app")); }));

    settle();
    const qsizetype before = told.count();
    TestTree::writeFile(tree.paths().home + QStringLiteral("/.bash_history"), "ls -l\n");
    settle();
    EXPECT_EQ(told.count(), before);
}

} // namespace
} // namespace tolvan
