// Programs that fail to start under Wine, through the built tolvanpack: check names what each
// lacks, pack warns of it without refusing (and packs an AnyCPU .NET program as a 64-bit one),
// and launch --wait under real Wine, in both modes, says why on standard error and in the log.

#include "base/fsname.h"

#include "support/failingprograms.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include "clirun.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// The failing programs are built once and shared by the tests, which only read them, while each
// test gets its own TestTree and so its own home, apps and prefixes. SetUp decides whether a test
// can run at all, so the test bodies may rely on the programs being there.
class FailedStart : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without MinGW s_programs stays null. That is harmless because SetUp then skips each test
        // before program() would use the pointer.
        if (!haveMingw())
            return;
        s_programs = new QTemporaryDir;
        // The build error is kept rather than asserted here, so that SetUp can fail each test with
        // its text.
        s_error = buildFailingPrograms(s_programs->path());
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the built programs from disk; after a skipped
        // build it deletes a null pointer, which does nothing.
        delete s_programs;
        s_programs = nullptr;
    }
    void SetUp() override
    {
        if (!haveMingw())
            GTEST_SKIP() << "MinGW is not installed";
        if (realWine().isEmpty())
            GTEST_SKIP() << "Wine is not installed";
        // Comes after the skips: a missing tool skips the test, and only a build that was tried
        // and went wrong fails it.
        ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString();
    }

    CliRun run(const QStringList& arguments, int timeoutMs = 120000) const
    {
        // runTolvanpack takes bytes, so each argument is encoded as a file name would be, which
        // lets paths and plain options go the same way.
        QByteArrayList raw;
        for (const QString& argument : arguments)
            raw.append(encodeFsName(argument));
        return runTolvanpack(TOLVANPACK_PATH, raw, tree.home(), tree.base(), timeoutMs);
    }
    static QString program(const QString& name)
    {
        // Each program has a folder of its own, so the DLLs beside one are not found by another:
        // Miss is at Miss/Miss.exe under the shared directory.
        return s_programs->path() + QLatin1Char('/') + name + QLatin1Char('/') + name + QStringLiteral(".exe");
    }
    QString prefix(const QString& app) const
    {
        // Must match where tolvanpack keeps an app's prefix under HOME, since the launch test
        // copies prefixes into place by this path.
        return tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/") + app;
    }
    void stopWine(const QString& app) const { stopRealWine(prefix(app)); }

    static inline QTemporaryDir* s_programs = nullptr;
    static inline QString s_error;
    TestTree tree;
};

} // namespace

// The exit status tells three outcomes apart: 0 when nothing is wrong, 1 when a problem was found,
// 2 when the check could not be made. Findings go to standard output with standard error empty,
// and a check that could not be made does the reverse.
TEST_F(FailedStart, CheckPrintsTheMostLikelyCauseFirstAndExitsByWhatItFound)
{
    struct Case {
        const char* program;
        int code;
        const char* firstLine;
    };
    const Case cases[] = {
        { "Miss", 1, "nosuch.dll is missing (needed by Miss.exe)" },
        { "Trans", 1, "b.dll is missing (needed by a.dll)" },
        { "Wide", 1, "helper.dll beside Wide.exe is 32-bit; Wide.exe is 64-bit" },
        { "NoFunc", 1, "helper.dll does not export gone_value (needed by NoFunc.exe)" },
        { "Rt", 0, "no problem found" },
        { "Fine", 0, "no problem found" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const CliRun r = run({ QStringLiteral("check"), program(QString::fromLatin1(c.program)) });
        if (c.code < 0)
            EXPECT_NE(r.code, 0) << r.err.toStdString();
        else
            EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        // Only the first line is compared, as further findings may follow the most likely one.
        EXPECT_EQ(r.out.section(QLatin1Char('\n'), 0, 0), QString::fromLatin1(c.firstLine));
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
    // With --json the order holds too: the first entry of findings names both the DLL and the
    // runtime it belongs to.
    const CliRun json = run({ QStringLiteral("check"), program(QStringLiteral("Lacks")), QStringLiteral("--json") });
    EXPECT_EQ(json.code, 1);
    const QJsonObject root = QJsonDocument::fromJson(json.out.toUtf8()).object();
    const QJsonObject first = root.value(QStringLiteral("findings")).toArray().first().toObject();
    EXPECT_EQ(first.value(QStringLiteral("runtime")).toString(), QStringLiteral("NVIDIA PhysX System Software"));
    EXPECT_EQ(first.value(QStringLiteral("dll")).toString(), QStringLiteral("PhysXLoader64.dll"));

    // What cannot be checked: nothing there, no program, an app that is not there.
    const QString text = TestTree::writeFile(tree.base() + QStringLiteral("/notes.exe"), "not a program");
    for (const QString& argument : { tree.base() + QStringLiteral("/none.exe"), text, QStringLiteral("NoSuchApp") }) {
        const CliRun r = run({ QStringLiteral("check"), argument });
        EXPECT_EQ(r.code, 2) << argument.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(r.err.isEmpty());
    }
    // Without an argument there is nothing to check either, so this ends in 2 as well.
    EXPECT_EQ(run({ QStringLiteral("check") }).code, 2);
}

TEST_F(FailedStart, PackWarnsOfWhatIsMissingAndStillPacks)
{
    // Trans.exe itself finds a.dll; what is missing is one step further on, the b.dll that a.dll
    // needs. The warning must therefore come from following the imports of the DLLs too.
    const CliRun trans
        = run({ QStringLiteral("pack"), program(QStringLiteral("Trans")), QStringLiteral("--no-menu-entry") });
    EXPECT_EQ(trans.code, 0) << trans.err.toStdString();
    EXPECT_TRUE(trans.err.contains(QStringLiteral("tolvanpack: warning: b.dll is missing (needed by a.dll)")))
        << trans.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(tree.home() + QStringLiteral("/Desktop/Trans.app")));
    // The packed app is checked where it now lies.
    const CliRun app = run({ QStringLiteral("check"), QStringLiteral("Trans") });
    EXPECT_EQ(app.code, 1);
    // The whole output is compared here, so this one finding must be the only one.
    EXPECT_EQ(app.out.trimmed(), QStringLiteral("b.dll is missing (needed by a.dll)"));

    // Packed alone, the DLL beside it stays behind, and that is said too.
    const CliRun alone = run({ QStringLiteral("pack"), program(QStringLiteral("Fine")), QStringLiteral("--exe-only"),
        QStringLiteral("--no-menu-entry") });
    EXPECT_EQ(alone.code, 0);
    EXPECT_TRUE(alone.err.contains(QStringLiteral("tolvanpack: warning: helper.dll is missing (needed by Fine.exe)")))
        << alone.err.toStdString();
    // The same program packed without --exe-only gives no warning. It gets another name because
    // Fine was already packed above.
    const CliRun fine = run({ QStringLiteral("pack"), program(QStringLiteral("Fine")), QStringLiteral("--name"),
        QStringLiteral("Fine2"), QStringLiteral("--no-menu-entry") });
    EXPECT_EQ(fine.code, 0);
    EXPECT_FALSE(fine.err.contains(QStringLiteral("warning"))) << fine.err.toStdString();
}

TEST_F(FailedStart, AnAnyCpuDotNetProgramIsPackedNotRefused)
{
    if (!haveMcs())
        GTEST_SKIP() << "mcs is not installed";
    // This machine has no Wine that runs 32-bit programs: a 32-bit program would be refused.
    const CliRun r
        = run({ QStringLiteral("pack"), program(QStringLiteral("Hello")), QStringLiteral("--no-menu-entry") });
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("32-bit"))) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(tree.home() + QStringLiteral("/Desktop/Hello.app")));
    // The check is given the app's name, so it reads the packed copy. Only the start of the output
    // is fixed, and whatever follows the runtime version is left open.
    const CliRun checked = run({ QStringLiteral("check"), QStringLiteral("Hello") });
    EXPECT_TRUE(checked.out.startsWith(
        QStringLiteral("Hello.exe is a .NET program built for any processor (it runs as 64-bit) that asks for .NET "
                       "runtime v4.0.30319")))
        << checked.out.toStdString();
}

// Each under real Wine: the first run makes the prefix (slow), the others get a copy of it.
TEST_F(FailedStart, LaunchWaitSaysWhyInBothModes)
{
    struct Case {
        const char* program;
        const char* app;
        const char* mode;
        int code; // -1: any but 0
        const char* reason;
    };
    const Case cases[] = {
        { "Miss", "Miss", "classic", 53, "nosuch.dll is missing (needed by Miss.exe)" },
        { "Miss", "MissDx", "dx12", 53, "nosuch.dll is missing (needed by Miss.exe)" },
        { "Trans", "Trans", "dx12", 53, "b.dll is missing (needed by a.dll)" },
        { "Wide", "Wide", "classic", 53, "helper.dll beside Wide.exe is 32-bit; Wide.exe is 64-bit" },
    };
    // The app whose prefix was made last, empty in the first round. MissDx thus starts from a copy
    // of Miss's prefix, Trans from MissDx's and Wide from Trans's.
    QString made;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        const QString app = QString::fromLatin1(c.app);
        // Miss is packed twice, once for each mode, so the app name is given apart from the
        // program's. A failed pack ends the whole test, as the later rounds copy this round's
        // prefix.
        ASSERT_EQ(run({ QStringLiteral("pack"), program(QString::fromLatin1(c.program)), QStringLiteral("--name"), app,
                          QStringLiteral("--mode"), QString::fromLatin1(c.mode), QStringLiteral("--no-menu-entry") })
                      .code,
            0);
        if (!made.isEmpty()) {
            // cp -a into a directory that exists would put the copy inside it, so the target must
            // be gone first. The -a keeps the symbolic links of a prefix as links.
            QDir(prefix(app)).removeRecursively();
            ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), prefix(made), prefix(app) }), 0);
        }
        // Five minutes instead of the usual two, because the first launch also has Wine make the
        // prefix.
        const CliRun r = run({ QStringLiteral("launch"), app, QStringLiteral("--wait") }, 5 * 60 * 1000);
        // Wine's processes can outlive the launch. They are stopped before the next round copies
        // this prefix, so that nothing writes to it during the copy.
        stopWine(app);
        made = app;
        if (c.code < 0)
            EXPECT_NE(r.code, 0) << r.err.toStdString();
        else
            EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        // For MissDx this reads "tolvanpack: MissDx can't start: nosuch.dll is missing (needed by
        // Miss.exe)": the app's name first, then the program's own file name.
        const QString said
            = QStringLiteral("tolvanpack: ") + app + QStringLiteral(" can't start: ") + QString::fromLatin1(c.reason);
        EXPECT_TRUE(r.err.contains(said)) << r.err.toStdString();
        const CliRun log = run({ QStringLiteral("log"), app });
        const qsizetype heading
            = log.out.indexOf(QStringLiteral("---- TolvanPacker: why ") + app + QStringLiteral(" did not start\n"));
        // indexOf gives -1 when the heading is absent. The test stops there and shows the log's
        // last 2000 characters, since without a heading there is no section to look into.
        ASSERT_GE(heading, 0) << log.out.right(2000).toStdString();
        // From the heading to the end of the log, so that a reason or status printed earlier can't
        // satisfy the checks below.
        const QString section = log.out.mid(heading);
        EXPECT_TRUE(section.contains(QString::fromLatin1(c.reason))) << section.toStdString();
        if (c.code > 0) {
            EXPECT_TRUE(section.contains(QStringLiteral("status ") + QString::number(c.code) + QStringLiteral(": ")))
                << section.toStdString();
        }
        // Classic keeps Wine's own lines: the first root cause is quoted, not the prefix's noise.
        if (QLatin1String(c.mode) == QLatin1String("classic") && QLatin1String(c.program) == QLatin1String("Miss")) {
            EXPECT_TRUE(section.contains(QStringLiteral("Wine says: err:module:import_dll Library nosuch.dll")))
                << section.toStdString();
        }
        // Holds in both modes: lines about rundll32 must not be given as a reason why the program
        // failed.
        EXPECT_FALSE(section.contains(QStringLiteral("rundll32"))) << section.toStdString();
    }
}
