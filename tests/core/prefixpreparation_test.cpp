// A new app's prefix is made before its launcher starts Wine in it, and the status says so while
// the template is made; the window and tolvanpack start apps through this use case.

#include "core/runwatch.h"

#include "packer/bundleformat.h"

#include "support/jobqueues.h"
#include "support/packbundle.h"
#include "support/printers.h"
#include "support/testtree.h"

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// Filled by the replaced services and the reported signal; each case starts with a fresh one.
struct Steps {
    QStringList done; // "prepare WINE PREFIX", "start BUNDLE", in order
    QStringList statuses;
};

} // namespace

// Both services that would touch Wine are replaced by recorders, so the test sees only the order
// of the calls and the statuses between them.
TEST(PrefixPreparation, ANewAppsPrefixIsMadeBeforeItStartsAndTheStatusSaysSoOnlyWhileTheTemplateIsMade)
{
    TestTree tree;
    const QString exe = TestTree::writeFile(tree.base() + QStringLiteral("/Game.exe"), "MZ");
    const QString wine = TestTree::writeFile(tree.base() + QStringLiteral("/wine"), "#!/bin/sh\n", 0755);
    const Result<QString> bundle = writeBundle(PackRequest { tree.home(), exe, QStringLiteral("Game"), wine });
    ASSERT_TRUE(bundle) << bundle.error().reason.toStdString();
    const QString prefix = bundleLocation(tree.home(), QStringLiteral("Game")).prefix;

    struct Case {
        const char* what;
        bool templateMade; // whether the template had to be made first
        QStringList statuses;
    };
    const Case cases[] = {
        { "a template exists", false, { QStringLiteral("Starting Game...") } },
        { "the template is made first", true,
            { QStringLiteral("Starting Game..."), QStringLiteral("Preparing Windows (once)\u2026"),
                QStringLiteral("Starting Game...") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Jobs posted to either queue wait until runQueuedJobs() is called.
        JobQueue background;
        JobQueue main;
        Steps steps;
        Services services { tree.paths(), Settings {}, nullptr,
            [&](std::function<void()> job) { main.push_back(std::move(job)); },
            [&](std::function<void()> job) { background.push_back(std::move(job)); },
            [](const QString&) -> Result<> { return {}; } };
        // Notes the call and then fails, so no process is started. That failure is also reported,
        // as one last status.
        services.startRun = [&](const QString& path, const QStringList&) -> Result<StartedRun> {
            steps.done << QStringLiteral("start ") + path;
            return failure(FailureKind::NotStarted, QStringLiteral("not in this test"));
        };
        // Calling making() is how the service tells that a template has to be made first. It
        // brings up the "Preparing Windows" status, and "Starting Game..." is expected again once
        // the service returns.
        services.preparePrefix = [&](const QString& winePath, const QString& prefixPath,
                                     const std::function<void()>& making, const std::atomic<bool>*) {
            steps.done << QStringLiteral("prepare ") + winePath + QLatin1Char(' ') + prefixPath;
            if (c.templateMade)
                making();
        };
        RunWatch runs(services);
        // Connected before openApp(), so that a status reported during that call is caught too.
        QObject::connect(
            &runs, &UseCase::reported, [&](const Outcome& outcome) { steps.statuses << statusText(outcome); });
        // True means that the request was taken, not that the app runs: the start fails in both
        // cases.
        ASSERT_TRUE(runs.openApp(QUrl::fromLocalFile(*bundle)));
        runQueuedJobs(background, main);
        EXPECT_EQ(steps.done,
            (QStringList {
                QStringLiteral("prepare ") + wine + QLatin1Char(' ') + prefix, QStringLiteral("start ") + *bundle }));
        // The start failing ends the list.
        ASSERT_FALSE(steps.statuses.isEmpty());
        // With a template to make, four statuses arrive, and dropping the last leaves the three in
        // the table; otherwise two arrive and one is left.
        steps.statuses.removeLast();
        EXPECT_EQ(steps.statuses, c.statuses);
    }
}
