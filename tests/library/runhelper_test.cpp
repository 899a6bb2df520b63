// The run helper's own ends of a run, driven as the programs drive it: a program that cannot be
// started, and a request to stop that it passes on to the program.

#include "support/printers.h"
#include "support/testtree.h"

#include <QElapsedTimer>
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
