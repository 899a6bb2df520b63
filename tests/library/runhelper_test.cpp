// The run helper's own ends of a run, driven as the programs drive it: a program that cannot be
// started, a request to stop that it passes on to the program, and an end the user asked for.

#include "library/apprun.h"

#include "support/printers.h"
#include "support/testtree.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

using namespace tolvan::test;

namespace {

class RunHelper : public ::testing::Test {
protected:
    QStringList options() const
    {
        return { QStringLiteral("--wait"), QStringLiteral("--log"), log, QStringLiteral("--state"), state,
            QStringLiteral("--run-id"), QStringLiteral("r1"), QStringLiteral("--header"), QStringLiteral("HEADER\n"),
            QStringLiteral("--") };
    }

    QMap<QString, QString> stateValues() const
    {
        QMap<QString, QString> values;
        for (const QByteArray& line : TestTree::readFile(state).split('\n')) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0)
                values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
        }
        return values;
    }

    TestTree tree;
    QString log = tree.base() + QStringLiteral("/App.log");
    QString state = tree.base() + QStringLiteral("/App.state");
};

} // namespace

TEST_F(RunHelper, AProgramThatCannotStartIsRecordedWithTheReason)
{
    const QString missing = tree.base() + QStringLiteral("/no such program");
    QProcess helper;
    helper.start(QStringLiteral(TOLVAN_RUN_HELPER), options() << missing);
    ASSERT_TRUE(helper.waitForFinished(20000));
    EXPECT_EQ(helper.exitCode(), 127);
    const QString line = QStringLiteral(": could not start ") + missing + QStringLiteral(": the program is missing\n");
    EXPECT_TRUE(QString::fromUtf8(helper.readAllStandardError()).endsWith(line));
    const QString written = QString::fromUtf8(TestTree::readFile(log));
    EXPECT_TRUE(written.startsWith(QStringLiteral("HEADER\n---- "))) << written.toStdString();
    EXPECT_TRUE(written.endsWith(line)) << written.toStdString();
    const QMap<QString, QString> values = stateValues();
    EXPECT_EQ(values.value(QStringLiteral("state")), QStringLiteral("failed"));
    EXPECT_EQ(values.value(QStringLiteral("error")), QStringLiteral("the program is missing"));
    EXPECT_EQ(values.value(QStringLiteral("run")), QStringLiteral("r1"));
}

TEST_F(RunHelper, AStopRequestReachesTheProgramAndItsEndIsRecorded)
{
    QProcess helper;
    helper.start(QStringLiteral(TOLVAN_RUN_HELPER),
        options() << QStringLiteral("/bin/bash") << QStringLiteral("-c")
                  << QStringLiteral("trap 'echo stopping; exit 5' TERM; echo ready; while :; do sleep 0.05; done"));
    ASSERT_TRUE(helper.waitForStarted(20000));
    QElapsedTimer clock;
    clock.start();
    while (!TestTree::readFile(log).contains("ready") && clock.elapsed() < 20000)
        QThread::msleep(20);
    ASSERT_EQ(stateValues().value(QStringLiteral("state")), QStringLiteral("running"));
    helper.terminate();
    ASSERT_TRUE(helper.waitForFinished(20000));
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit) << "the helper outlives the request to record the end";
    EXPECT_EQ(helper.exitCode(), 5);
    EXPECT_EQ(helper.readAllStandardOutput(), QByteArray("ready\nstopping\n"));
    const QMap<QString, QString> values = stateValues();
    EXPECT_EQ(values.value(QStringLiteral("state")), QStringLiteral("exited"));
    EXPECT_EQ(values.value(QStringLiteral("status")), QStringLiteral("5"));
    EXPECT_TRUE(TestTree::readFile(log).contains("stopping\n---- ")) << "the footer follows the last output";
}

// A stop the user asked for is told to the helper before the program ends (markStopped); the
// helper then records the end as stopped, in the state and in the log's last line. A request that
// names another run, or one left from before the run began, changes nothing.
TEST_F(RunHelper, AnEndTheUserAskedForIsRecordedAsStopped)
{
    enum class Request { MarkedWhileRunning, ForAnotherRun, LeftFromBefore };
    struct StopCase {
        const char* what;
        Request request;
        bool stopped;
    };
    const StopCase cases[] = {
        { "marked while it runs", Request::MarkedWhileRunning, true },
        { "a request for another run", Request::ForAnotherRun, false },
        { "a request left from before the start", Request::LeftFromBefore, false },
    };
    const tolvan::RunFiles files { log, state, tree.base() + QStringLiteral("/App.stop") };
    const QString go = tree.base() + QStringLiteral("/go");
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(go);
        QFile::remove(state);
        QFile::remove(files.stopRequest);
        if (c.request == Request::LeftFromBefore)
            TestTree::writeFile(files.stopRequest, "run=r1\n");
        QProcess helper;
        QStringList arguments = options();
        arguments.insert(arguments.indexOf(QStringLiteral("--")), QStringLiteral("--stop-request"));
        arguments.insert(arguments.indexOf(QStringLiteral("--")), files.stopRequest);
        helper.start(QStringLiteral(TOLVAN_RUN_HELPER),
            arguments << QStringLiteral("/bin/bash") << QStringLiteral("-c")
                      << QStringLiteral("echo ready; while [ ! -e \"$0\" ]; do sleep 0.05; done; exit 1") << go);
        ASSERT_TRUE(helper.waitForStarted(20000));
        QElapsedTimer clock;
        clock.start();
        while (stateValues().value(QStringLiteral("state")) != QStringLiteral("running") && clock.elapsed() < 20000)
            QThread::msleep(20);
        ASSERT_EQ(stateValues().value(QStringLiteral("state")), QStringLiteral("running"));
        EXPECT_FALSE(QFile::exists(files.stopRequest)) << "a request from before the start is gone";
        if (c.request == Request::MarkedWhileRunning) {
            EXPECT_TRUE(tolvan::markStopped(files));
        }
        if (c.request == Request::ForAnotherRun)
            TestTree::writeFile(files.stopRequest, "run=r0\n");
        TestTree::writeFile(go, "");
        ASSERT_TRUE(helper.waitForFinished(20000));
        EXPECT_EQ(helper.exitCode(), 1);

        const tolvan::RunState read = tolvan::readRunState(state);
        EXPECT_EQ(read.kind, tolvan::RunState::Kind::Exited);
        EXPECT_EQ(read.status, 1);
        EXPECT_EQ(read.stopped, c.stopped);
        const QList<QByteArray> lines = TestTree::readFile(log).trimmed().split('\n');
        ASSERT_FALSE(lines.isEmpty());
        if (c.stopped) {
            EXPECT_TRUE(lines.last().startsWith("---- ")
                && lines.last().endsWith(": stopped by the user (exited with status 1)"))
                << lines.last().toStdString();
            EXPECT_FALSE(QFile::exists(files.stopRequest)) << "the request is used up";
        } else {
            EXPECT_TRUE(lines.last().endsWith(": exited with status 1")) << lines.last().toStdString();
        }
        EXPECT_EQ(QFile::exists(files.stopRequest), c.request == Request::ForAnotherRun)
            << "a request for another run is left for it";
    }
    // With nothing running there is nothing to mark.
    EXPECT_FALSE(tolvan::markStopped(files));
}
