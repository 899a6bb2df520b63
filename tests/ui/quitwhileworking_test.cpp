// Quitting the window while work of it runs: everything is told to stop, what cannot be cut is
// finished, and the window closes only then, saying why it has not closed yet when that takes
// more than a moment.

#include "libraryfixture.h"

#include "support/eventwait.h"

#include <QDir>
#include <QDirIterator>
#include <QProgressDialog>
#include <QTest>

namespace tolvan::test {
namespace {

class QuitWhileWorking : public LibraryActions {
protected:
    void adjustServices(Services& services) override
    {
        LibraryActions::adjustServices(services);
        services.startInBackground = {}; // the window's own jobs, as in the program
    }

    static int filesUnder(const QString& folder)
    {
        int count = 0;
        for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext(); it.next())
            ++count;
        return count;
    }
};

// A removal of a prefix of 20,000 files, to the trash or deleted, is never cut in the middle: once
// the window has closed the prefix is wholly gone (wholly in the trash), never half.
TEST_F(QuitWhileWorking, ARemovalIsFinishedBeforeTheWindowCloses)
{
    constexpr int kFiles = 20000;
    for (const Disposal disposal : { Disposal::Delete, Disposal::Trash }) {
        SCOPED_TRACE(disposal == Disposal::Delete ? "deleted" : "to the trash");
        const QString name = disposal == Disposal::Delete ? QStringLiteral("Big") : QStringLiteral("Bigger");
        const QString bundle = ourApp(name, QStringLiteral("/usr/bin/wine"), name);
        const QString prefix = prefixes() + QLatin1Char('/') + name;
        for (int folder = 0; folder < 100; ++folder) {
            const QString dir = prefix + QStringLiteral("/drive_c/f") + QString::number(folder);
            QDir().mkpath(dir);
            for (int file = 0; file < kFiles / 100; ++file)
                TestTree::writeFile(dir + QLatin1Char('/') + QString::number(file), "x");
        }
        ASSERT_EQ(filesUnder(prefix), kFiles);
        const Result<RemovalPlan> plan = model().library().planRemoval(bundle, true);
        ASSERT_TRUE(plan) << plan.error().reason.toStdString();
        ASSERT_EQ(plan->prefix, prefix);

        model().removeApp(*plan, disposal);
        ASSERT_TRUE(model().isWorking());
        view().close();
        EXPECT_TRUE(view().isVisible()) << "closed while the removal ran";
        bool told = false;
        ASSERT_TRUE(waitUntil(
            [&] {
                told = told || (view().quitNotice() && view().quitNotice()->isVisible());
                return !view().isVisible();
            },
            120000));
        EXPECT_FALSE(model().isWorking());
        EXPECT_FALSE(QFileInfo::exists(prefix)) << filesUnder(prefix) << " files of the prefix are left";
        EXPECT_FALSE(QFileInfo::exists(bundle));
        if (disposal == Disposal::Trash) {
            EXPECT_EQ(filesUnder(tree().home() + QStringLiteral("/.local/share/Trash/files/") + name), kFiles);
        }
        EXPECT_TRUE(model().outcome().is(LibraryOutcome::Kind::Removed)) << model().status().toStdString();
        if (told) {
            EXPECT_FALSE(view().quitNotice() && view().quitNotice()->isVisible()) << "the notice outlived the wait";
        }
        // The window may be shown and closed again, as a test does.
        view().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view()));
    }
}

// When the wait takes more than a moment the user sees why the window has not closed, and the
// window closes by itself once the work is done; a second close meanwhile changes nothing.
TEST_F(QuitWhileWorking, ALongWaitSaysWhyTheWindowHasNotClosed)
{
    // A stop of an app that takes a while: its stand-in wineserver -k sleeps.
    const QString wine
        = TestTree::writeFile(tree().base() + QStringLiteral("/slow/bin/wine"), "#!/bin/bash\nexit 0\n", 0755);
    TestTree::writeFile(
        tree().base() + QStringLiteral("/slow/bin/wineserver"), "#!/bin/bash\nsleep 1.5\nexit 0\n", 0755);
    const QString bundle = ourApp(QStringLiteral("Slow"), wine, QStringLiteral("Slow"));
    QDir().mkpath(prefixes() + QStringLiteral("/Slow/drive_c"));
    model().library().stop(bundle);
    ASSERT_TRUE(model().isWorking());
    view().close();
    ASSERT_TRUE(waitUntil([&] { return view().quitNotice() && view().quitNotice()->isVisible(); }, 5000));
    EXPECT_TRUE(view().isVisible());
    EXPECT_EQ(view().quitNotice()->accessibleName(), QStringLiteral("Quitting TolvanPacker"));
    EXPECT_TRUE(view().quitNotice()->labelText().contains(QStringLiteral("quits when it has stopped")));
    view().close();
    EXPECT_TRUE(view().isVisible());
    ASSERT_TRUE(waitUntil([&] { return !view().isVisible(); }, 30000));
    EXPECT_FALSE(model().isWorking());
}

} // namespace
} // namespace tolvan::test
