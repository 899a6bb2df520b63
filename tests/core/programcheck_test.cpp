// The check of a program against where it will run, on real MinGW-built programs and DLLs and
// Debian's real Wine DLL folders: what is missing, of the wrong width or lacks a function, with
// who needs what; and the words for the loader's exit statuses and Wine's own error lines.

#include "core/programcheck.h"
#include "icons/peicon.h"

#include "support/failingprograms.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// Runs checkProgram() on programs built once for the whole suite, and compares the findings with
// exact texts. SetUp() decides for each test whether the tools are there and the build worked;
// after that, placeOf() describes where a program would run, a test changes the one field it is
// about, and check() unwraps the result. The tests share the built folder, so a file one of them
// writes there stays for the next. The ProgramCheckWords tests at the end handle numbers and log
// text alone and do without the fixture.
class ProgramCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!haveMingw())
            return;
        // Stays null without MinGW, so path() and placeOf(), which dereference it, may be called
        // only once SetUp() has let the test through. The build error is kept here and asserted in
        // SetUp(), where each test reports it.
        s_dir = new QTemporaryDir;
        s_error = buildFailingPrograms(s_dir->path());
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the built programs from disk; on null it does
        // nothing.
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        // A skip or a fatal failure in SetUp() keeps the test body from running. MinGW has to be
        // asked first: without it s_error is empty too, and would pass for a good build.
        if (!haveMingw())
            GTEST_SKIP() << "MinGW is not installed";
        if (realWine().isEmpty())
            GTEST_SKIP() << "Wine is not installed";
        ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString();
    }

    static QString path(const QString& name)
    {
        // Each program has a folder of its own name, "Miss" giving Miss/Miss.exe, so a DLL put
        // beside one program is not beside another.
        return s_dir->path() + QLatin1Char('/') + name + QLatin1Char('/') + name + QStringLiteral(".exe");
    }

    static CheckPlace placeOf(const QString& name)
    {
        CheckPlace place;
        place.program = path(name);
        place.winePath = realWine();
        place.hasWine32 = false;
        // A home inside the temporary folder keeps a Wine Mono in the real user's cache from
        // changing the .NET findings.
        place.home = s_dir->path() + QStringLiteral("/home");
        return place;
    }

    static ProgramCheck check(const CheckPlace& place)
    {
        const Result<ProgramCheck> checked = checkProgram(place);
        // EXPECT and an empty ProgramCheck, because gtest's ASSERT macros return without a value
        // and cannot be used in a function that returns one. Tests that expect an error call
        // checkProgram() themselves.
        EXPECT_TRUE(checked) << (checked ? std::string() : checked.error().reason.toStdString());
        return checked ? *checked : ProgramCheck {};
    }

    static inline QTemporaryDir* s_dir = nullptr;
    static inline QString s_error;
};

} // namespace

TEST_F(ProgramCheckTest, NamesWhatEachProgramLacksAndWhoNeedsIt)
{
    struct Case {
        const char* program;
        const char* first; // the first problem, or "" for none
        CheckFinding::Kind kind;
    };
    // Where the text is empty the kind is not looked at; it only fills the field.
    const Case cases[] = {
        { "Miss", "nosuch.dll is missing (needed by Miss.exe)", CheckFinding::Kind::MissingDll },
        { "Trans", "b.dll is missing (needed by a.dll)", CheckFinding::Kind::MissingDll },
        { "Wide", "helper.dll beside Wide.exe is 32-bit; Wide.exe is 64-bit", CheckFinding::Kind::WrongWidth },
        { "NoFunc", "helper.dll does not export gone_value (needed by NoFunc.exe)",
            CheckFinding::Kind::MissingFunction },
        { "Lacks", "PhysXLoader64.dll is missing (needed by Lacks.exe): it comes with NVIDIA PhysX System Software",
            CheckFinding::Kind::MissingDll },
        { "Delay", "lazy.dll is missing (needed by Delay.exe when it first uses it)", CheckFinding::Kind::MissingDll },
        // msvcp140.dll is Wine's own, and exports what Rt.exe takes from it.
        { "Rt", "", CheckFinding::Kind::MissingDll },
        { "Fine", "", CheckFinding::Kind::MissingDll },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const ProgramCheck checked = check(placeOf(QString::fromLatin1(c.program)));
        EXPECT_TRUE(checked.wineDllsKnown);
        EXPECT_EQ(checked.firstProblem(), QString::fromUtf8(c.first));
        EXPECT_EQ(checked.hasProblems(), *c.first != '\0');
        if (*c.first) {
            ASSERT_FALSE(checked.findings.isEmpty());
            EXPECT_EQ(checked.findings.first().kind, c.kind);
        } else {
            EXPECT_EQ(checked.lines(), QStringList { QStringLiteral("no problem found") });
        }
        // Wine's own DLLs were looked up (KERNEL32.dll and the C runtime at least).
        EXPECT_GE(checked.dllsLookedUp, 2);
    }
    const ProgramCheck lacks = check(placeOf(QStringLiteral("Lacks")));
    EXPECT_EQ(lacks.findings.first().runtime, QStringLiteral("NVIDIA PhysX System Software"));
    EXPECT_EQ(lacks.findings.first().neededBy, QStringLiteral("Lacks.exe"));
    // The missing DLL and the runtime that brings it are one finding, not two.
    EXPECT_EQ(lacks.findings.size(), 1);
}

TEST_F(ProgramCheckTest, LooksInTheAppsFoldersThePrefixAndTheOverrides)
{
    TestTree tree;
    // nosuch.dll in the prefix's system32 is found there.
    const QString prefix = tree.base() + QStringLiteral("/prefix");
    CheckPlace miss = placeOf(QStringLiteral("Miss"));
    miss.prefix = prefix;
    // QFile::copy() does not make folders, so the prefix's system32 has to exist first.
    ASSERT_TRUE(QDir().mkpath(prefix + QStringLiteral("/drive_c/windows/system32")));
    ASSERT_TRUE(
        QFile::copy(path(QStringLiteral("Fine")).replace(QStringLiteral("Fine.exe"), QStringLiteral("helper.dll")),
            prefix + QStringLiteral("/drive_c/windows/system32/NOSUCH.DLL")));
    EXPECT_FALSE(check(miss).hasProblems()) << check(miss).firstProblem().toStdString();

    // ... and in the app's folder.
    CheckPlace inApp = placeOf(QStringLiteral("Miss"));
    // This place has no prefix set, so the same DLL can be found only through appFolders.
    inApp.appFolders << prefix + QStringLiteral("/drive_c/windows/system32");
    EXPECT_FALSE(check(inApp).hasProblems());

    // An override that turns it off wins; one that wants only Wine's own misses it.
    for (const char* overrides : { "nosuch=", "d3d11,nosuch.dll=d", "nosuch=b" }) {
        SCOPED_TRACE(overrides);
        // Starts from the place where the DLL was just found in the prefix, so a problem here can
        // come only from the override. The second form also shows that one value covers a
        // comma-separated list of names and that a name may carry its .dll ending.
        CheckPlace off = miss;
        off.dllOverrides = QString::fromLatin1(overrides);
        const ProgramCheck checked = check(off);
        ASSERT_TRUE(checked.hasProblems());
        EXPECT_EQ(checked.findings.first().dll, QStringLiteral("nosuch.dll"));
    }
    // Turning off a DLL Wine has is told too.
    CheckPlace fine = placeOf(QStringLiteral("Fine"));
    // The override is written in lower case without an ending, yet has to match the import
    // KERNEL32.dll, whose spelling the message keeps.
    fine.dllOverrides = QStringLiteral("kernel32=");
    EXPECT_EQ(check(fine).firstProblem(),
        QStringLiteral("KERNEL32.dll is turned off by the app's DLL overrides (needed by Fine.exe)"));
}

TEST_F(ProgramCheckTest, WithoutWinesDllsNothingIsCalledMissing)
{
    TestTree tree;
    CheckPlace place = placeOf(QStringLiteral("Miss"));
    place.winePath = writeRecordingWine(tree.base() + QStringLiteral("/wine"));
    const ProgramCheck checked = check(place);
    EXPECT_FALSE(checked.wineDllsKnown);
    EXPECT_FALSE(checked.hasProblems());
    // A wrapper script leads to the Wine it runs.
    EXPECT_EQ(wineDllFolder(writeWineWrapper(tree.base() + QStringLiteral("/wrapped")), false),
        wineDllFolder(realWine(), false));
    // Without this the comparison above would also hold for two empty paths.
    EXPECT_FALSE(wineDllFolder(realWine(), false).isEmpty());
}

TEST_F(ProgramCheckTest, AnAnyCpuDotNetProgramIsA64BitOneThatNeedsMono)
{
    if (!haveMcs())
        GTEST_SKIP() << "mcs is not installed";
    const std::optional<PeProgram> pe = readPeProgram(path(QStringLiteral("Hello")));
    ASSERT_TRUE(pe);
    // 0x14c is the PE machine number for 32-bit x86, which any-processor .NET programs carry as
    // well. The width therefore has to come from the CLR header too: going by the machine alone,
    // is32Bit() would be true here.
    EXPECT_EQ(pe->machine, 0x14c);
    ASSERT_TRUE(pe->clr);
    EXPECT_TRUE(pe->isAnyCpuDotNet());
    EXPECT_FALSE(pe->is32Bit());
    EXPECT_EQ(pe->clr->runtimeVersion, QStringLiteral("v4.0.30319"));

    CheckPlace place = placeOf(QStringLiteral("Hello"));
    const ProgramCheck checked = check(place);
    EXPECT_TRUE(checked.isDotNet);
    EXPECT_FALSE(checked.is32Bit);
    ASSERT_FALSE(checked.findings.isEmpty());
    const CheckFinding first = checked.findings.first();
    EXPECT_EQ(first.kind, CheckFinding::Kind::DotNet);
    EXPECT_EQ(first.runtime, QStringLiteral("v4.0.30319"));
    EXPECT_TRUE(first.text.startsWith(QStringLiteral("Hello.exe is a .NET program built for any processor")))
        << first.text.toStdString();
    // Wine Mono in the user's cache is what this Wine runs it with.
    TestTree::writeFile(place.home + QStringLiteral("/.cache/wine/wine-mono-8.0.0-x86.msi"), "msi");
    const ProgramCheck withMono = check(place);
    // The .NET finding stays in the list with another ending, so hasProblems() is not the same as
    // having findings.
    EXPECT_FALSE(withMono.hasProblems());
    EXPECT_TRUE(withMono.findings.first().text.endsWith(QStringLiteral("Wine Mono runs it")));
}

TEST_F(ProgramCheckTest, TellsBadInputAndPrintsJson)
{
    TestTree tree;
    CheckPlace place = placeOf(QStringLiteral("Miss"));
    place.program = tree.base() + QStringLiteral("/none.exe");
    EXPECT_EQ(checkProgram(place).error().kind, FailureKind::Missing);
    // The two signature bytes are right but no PE header follows, so the file exists and is still
    // refused, unlike the absent one above.
    place.program = TestTree::writeFile(tree.base() + QStringLiteral("/text.exe"), "MZ but nothing more");
    EXPECT_EQ(checkProgram(place).error().kind, FailureKind::Refused);

    // Trans.exe needs a.dll, which needs b.dll. The finding names a.dll, the direct importer, and
    // not the program the check began with.
    const QJsonObject json = QJsonDocument::fromJson(check(placeOf(QStringLiteral("Trans"))).toJson()).object();
    EXPECT_EQ(json.value(QStringLiteral("program")).toString(), QStringLiteral("Trans.exe"));
    EXPECT_EQ(json.value(QStringLiteral("problems")).toInt(), 1);
    const QJsonObject finding = json.value(QStringLiteral("findings")).toArray().first().toObject();
    EXPECT_EQ(finding.value(QStringLiteral("kind")).toString(), QStringLiteral("missing-dll"));
    EXPECT_EQ(finding.value(QStringLiteral("dll")).toString(), QStringLiteral("b.dll"));
    EXPECT_EQ(finding.value(QStringLiteral("neededBy")).toString(), QStringLiteral("a.dll"));
}

TEST(ProgramCheckWords, NtStatusesInWords)
{
    struct Case {
        quint32 status;
        const char* words;
    };
    // The small numbers are the low bytes of the NTSTATUS values, all that a Unix exit status
    // keeps: 0xc0000135 ends in 0x35, which is 53, 0xc000007b in 0x7b, which is 123, and
    // 0xc0000139 in 0x39, which is 57. A status that is not one of these loader failures gives no
    // words, so the caller can tell by the empty string.
    const Case cases[] = {
        { 53, "a DLL was not found" },
        { 0xc0000135u, "a DLL was not found" },
        { 123, "a program or DLL is not valid for this system (often the wrong width)" },
        { 0xc000007bu, "a program or DLL is not valid for this system (often the wrong width)" },
        { 57, "a function was not found in a DLL" },
        { 0xc0000139u, "a function was not found in a DLL" },
        { 0, "" },
        { 1, "" },
        { 0xc0000005u, "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ntStatusWords(c.status), QString::fromLatin1(c.words)) << c.status;
}

TEST(ProgramCheckWords, QuotesWinesRootCauseNotItsNoise)
{
    // The first import_dll line is about Wine's own rundll32.exe, so taking the first error would
    // blame the wrong DLL. The last line only reports what followed from nosuch.dll. The quoted
    // line loses its leading thread number.
    const QByteArray log
        = "wine: created the configuration directory '/p'\n"
          "0048:err:module:import_dll Library ntdll.dll (which is needed by "
          "L\"C:\\\\windows\\\\syswow64\\\\rundll32.exe\") not found\n"
          "wine: failed to open L\"C:\\\\windows\\\\syswow64\\\\rundll32.exe\": c0000135\n"
          "0024:err:module:import_dll Library nosuch.dll (which is needed by "
          "L\"Z:\\\\Miss.exe\") not found\n"
          "0024:err:module:loader_init Importing dlls for L\"Z:\\\\Miss.exe\" failed, status c0000135\n";
    EXPECT_EQ(wineRootCause(log),
        QStringLiteral("err:module:import_dll Library nosuch.dll (which is needed by L\"Z:\\\\Miss.exe\") not found"));
    // Noise alone gives an empty string rather than a misleading cause.
    EXPECT_EQ(
        wineRootCause("wine: failed to open L\"C:\\\\windows\\\\syswow64\\\\rundll32.exe\": c0000135\n"), QString());
    // With no import_dll line to quote, the loader_init line is the best there is.
    EXPECT_EQ(wineRootCause("0024:err:module:loader_init Importing dlls failed, status c0000135\n"),
        QStringLiteral("err:module:loader_init Importing dlls failed, status c0000135"));
}
