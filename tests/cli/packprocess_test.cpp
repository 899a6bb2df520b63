// tolvanpack pack as a process that is killed, interrupted or raced by other packs of the same
// name: the bundle on the Desktop is always wholly the older one or wholly the new one, and once
// no pack runs any more, nothing of a staging folder or a swapped-out bundle is left.

#include "support/printers.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

using namespace tolvan::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

class PackProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeRecordingWine(
            tree.home() + QStringLiteral("/Library/Application Support/Highball/engines/test/engine/bin/wine"));
    }

    QString desktop() const { return tree.home() + QStringLiteral("/Desktop"); }

    // A file of size bytes whose every byte is fill, so a copy is recognised by its first and last byte.
    QString exe(const QString& fileName, qint64 size, char fill) const
    {
        const QString path = tree.base() + QStringLiteral("/picked/") + fileName;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray block(static_cast<qsizetype>(kMiB), fill);
        // Begun as a Windows program is, or the pack would refuse it before copying anything.
        block[0] = 'M';
        block[1] = 'Z';
        for (qint64 written = 0; written < size; written += kMiB) {
            file.write(block.left(static_cast<qsizetype>(std::min(kMiB, size - written))));
            block[0] = fill;
            block[1] = fill;
        }
        return path;
    }

    std::unique_ptr<QProcess> start(const QString& executable, const QString& name) const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), tree.home());
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        process->setProcessEnvironment(environment);
        process->setProgram(QStringLiteral(TOLVANPACK_PATH));
        process->setArguments({ QStringLiteral("pack"), executable, QStringLiteral("--name"), name });
        process->start();
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    static int finish(QProcess& process)
    {
        EXPECT_TRUE(process.waitForFinished(60000));
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // The hidden staging folders on the Desktop.
    QStringList staging() const
    {
        return QDir(desktop()).entryList({ QStringLiteral(".tolvan-staging-*") },
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Which whole bundle Game.app is: the executable file name it holds when it has exactly the
    // files of a bundle and the copy is complete; "broken: ..." otherwise.
    QString bundleHolds(const QString& name, qint64 size) const
    {
        const QString bundle = desktop() + QLatin1Char('/') + name + QStringLiteral(".app");
        QStringList files;
        QDirIterator it(bundle, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(bundle.size() + 1);
        files.sort();
        QString executable;
        for (const QString& file : files) {
            if (file.startsWith(QStringLiteral("Contents/Resources/"))
                && file != QStringLiteral("Contents/Resources/tolvan.marker"))
                executable = file.mid(19);
        }
        const QStringList expected { QStringLiteral("Contents/Info.plist"), QStringLiteral("Contents/MacOS/launcher"),
            QStringLiteral("Contents/Resources/") + executable, QStringLiteral("Contents/Resources/tolvan.marker") };
        QStringList sortedExpected = expected;
        sortedExpected.sort();
        if (executable.isEmpty() || files != sortedExpected)
            return QStringLiteral("broken: ") + files.join(QLatin1Char(' '));
        const QString copyPath = bundle + QStringLiteral("/Contents/Resources/") + executable;
        if (QFileInfo(copyPath).size() != size)
            return QStringLiteral("broken: short copy of ") + executable;
        const QByteArray launcher = TestTree::readFile(bundle + QStringLiteral("/Contents/MacOS/launcher"));
        if (!launcher.endsWith(QFile::encodeName(copyPath) + "\" \"$@\"\n"))
            return QStringLiteral("broken: launcher of ") + executable;
        return executable;
    }

    TestTree tree;
};

} // namespace

// kill -9 at moments spread over a whole re-pack, again and again: each time the bundle is the
// one before or the new one, never a mixture, and the next pack sweeps what the killed ones left.
TEST_F(PackProcess, KilledAtAnyMomentTheBundleIsWhollyOldOrNew)
{
    constexpr qint64 size = 48 * kMiB;
    const QString sources[] = { exe(QStringLiteral("Old.exe"), size, 'o'), exe(QStringLiteral("New.exe"), size, 'n') };
    auto first = start(sources[0], QStringLiteral("Game"));
    ASSERT_EQ(finish(*first), 0) << first->readAllStandardError().constData();
    QString holds = QStringLiteral("Old.exe");
    ASSERT_EQ(bundleHolds(QStringLiteral("Game"), size), holds);

    // How long one whole pack takes here, to spread the kills over it.
    QElapsedTimer timer;
    timer.start();
    auto timed = start(sources[1], QStringLiteral("Game"));
    ASSERT_EQ(finish(*timed), 0);
    const qint64 whole = std::max<qint64>(timer.elapsed(), 20);
    holds = QStringLiteral("New.exe");

    constexpr int rounds = 30;
    int interrupted = 0;
    for (int i = 0; i < rounds; ++i) {
        const QString& source = sources[i % 2];
        const QString sourceName = QFileInfo(source).fileName();
        auto pack = start(source, QStringLiteral("Game"));
        QThread::usleep(static_cast<unsigned long>(whole * 1000 * i / rounds));
        pack->kill();
        pack->waitForFinished(10000);
        if (pack->exitStatus() == QProcess::CrashExit)
            ++interrupted;
        const QString now = bundleHolds(QStringLiteral("Game"), size);
        EXPECT_TRUE(now == holds || now == sourceName) << "round " << i << ": " << now.toStdString();
        holds = now;
    }
    // The first kill comes at once; how many of the later ones land in time depends on the machine.
    EXPECT_GT(interrupted, 0) << "no kill landed while a pack ran";

    auto last = start(sources[0], QStringLiteral("Game"));
    ASSERT_EQ(finish(*last), 0) << last->readAllStandardError().constData();
    EXPECT_EQ(bundleHolds(QStringLiteral("Game"), size), QStringLiteral("Old.exe"));
    EXPECT_EQ(staging(), QStringList());
    EXPECT_EQ(QDir(desktop()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("Game.app") });
}

// Ctrl-C or SIGTERM while the copy runs: the process removes its own staging folder before it
// exits, so nothing at all is left, and the older bundle is whole.
TEST_F(PackProcess, InterruptedOrTerminatedItLeavesNothing)
{
    constexpr qint64 size = 512 * kMiB;
    const QString older = exe(QStringLiteral("Old.exe"), 4 * kMiB, 'o');
    const QString big = exe(QStringLiteral("Big.exe"), size, 'b');
    for (const int signalNumber : { SIGINT, SIGTERM }) {
        SCOPED_TRACE(signalNumber);
        auto first = start(older, QStringLiteral("Game"));
        ASSERT_EQ(finish(*first), 0);

        auto pack = start(big, QStringLiteral("Game"));
        QDeadlineTimer deadline(20000);
        while (staging().isEmpty() && !deadline.hasExpired() && pack->state() == QProcess::Running)
            QThread::msleep(1);
        ::kill(static_cast<pid_t>(pack->processId()), signalNumber);
        const int code = finish(*pack);
        EXPECT_EQ(staging(), QStringList()) << "left behind after the signal";
        const QString now = bundleHolds(QStringLiteral("Game"), code == 0 ? size : 4 * kMiB);
        if (code == 128 + signalNumber && now == QStringLiteral("Old.exe")) {
            EXPECT_TRUE(pack->readAllStandardOutput().contains("Could not pack Game.app: the pack was stopped"));
        } else {
            // The signal came after the swap: the new bundle is whole and the older one is gone.
            EXPECT_EQ(code, 128 + signalNumber);
            EXPECT_EQ(bundleHolds(QStringLiteral("Game"), size), QStringLiteral("Big.exe"));
        }
        EXPECT_EQ(QDir(desktop()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("Game.app") });
    }
}

// Several processes pack one name at once, over an older bundle and as a new name: each either
// succeeds or says why, and the bundle is always one of theirs, whole.
TEST_F(PackProcess, ConcurrentPacksOfOneNameAllSucceed)
{
    constexpr qint64 size = 8 * kMiB;
    constexpr int processes = 6;
    std::vector<QString> sources;
    for (int i = 0; i < processes; ++i)
        sources.push_back(exe(QStringLiteral("Racer%1.exe").arg(i), size, static_cast<char>('a' + i)));
    for (const bool olderBundle : { false, true }) {
        SCOPED_TRACE(olderBundle ? "over an older bundle" : "a new name");
        std::vector<std::unique_ptr<QProcess>> packs;
        for (const QString& source : sources)
            packs.push_back(start(source, QStringLiteral("Race")));
        for (auto& pack : packs)
            EXPECT_EQ(finish(*pack), 0) << pack->readAllStandardOutput().constData()
                                        << pack->readAllStandardError().constData();
        EXPECT_TRUE(bundleHolds(QStringLiteral("Race"), size).startsWith(QStringLiteral("Racer")))
            << bundleHolds(QStringLiteral("Race"), size).toStdString();
        EXPECT_EQ(staging(), QStringList());
    }
}
