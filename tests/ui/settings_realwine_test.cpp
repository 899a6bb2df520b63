// An app's settings under real Wine, by every way of starting it: a MinGW stand-in reports the
// words and variables it was given when the Library launches it, when `tolvanpack launch --wait`
// does, and when GLib's `gio launch` starts its menu entry; all three see the same. The Windows
// version set for it is what Wine's own `reg query` reads in its prefix, and no other app's.

#include "libraryfixture.h"

#include "support/eventwait.h"
#include "support/realparts.h"
#include "support/xvfb.h"

#include "../cli/clirun.h"

#include "desktop/menuentry.h"
#include "library/prefixsettings.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

namespace tolvan::test {
namespace {

// Writes what it was given to the file TOLVAN_REPORT names (UTF-8), and the same on stdout.
const char* const kReporter = R"prog(
#include <windows.h>
#include <shellapi.h>
#include <cstdio>
#include <string>

static std::string utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    return out;
}

static std::string variable(const wchar_t* name)
{
    wchar_t value[32768];
    const DWORD got = GetEnvironmentVariableW(name, value, 32768);
    return got == 0 ? std::string("(unset)") : utf8(value);
}

int wmain()
{
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string report;
    for (int i = 1; i < count; ++i)
        report += "arg[" + utf8(words[i]) + "]\n";
    for (const wchar_t* name : {L"TOLVAN_A", L"TOLVAN_B", L"WINEDLLOVERRIDES"})
        report += "env " + utf8(name) + "=[" + variable(name) + "]\n";
    std::fwrite(report.data(), 1, report.size(), stdout);
    wchar_t path[MAX_PATH];
    if (GetEnvironmentVariableW(L"TOLVAN_REPORT", path, MAX_PATH) > 0) {
        const std::wstring temporary = std::wstring(path) + L".part";
        FILE* file = _wfopen(temporary.c_str(), L"wb");
        if (!file)
            return 4;
        std::fwrite(report.data(), 1, report.size(), file);
        std::fclose(file);
        MoveFileExW(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING);
    }
    return 0;
}
)prog";

// A window of its own, then what Windows says the screen is, in TOLVAN_REPORT; it stays up for
// a while so the window can be looked at.
const char* const kWindowProbe = R"prog(
#include <windows.h>
#include <cstdio>

int wmain()
{
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA type = {};
    type.lpfnWndProc = DefWindowProcA;
    type.hInstance = instance;
    type.lpszClassName = "TolvanProbe";
    RegisterClassA(&type);
    HWND window = CreateWindowA("TolvanProbe", "Tolvan Probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200, nullptr,
                                nullptr, instance, nullptr);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    char path[MAX_PATH];
    if (GetEnvironmentVariableA("TOLVAN_REPORT", path, MAX_PATH) > 0) {
        FILE* file = std::fopen(path, "wb");
        std::fprintf(file, "screen %dx%d\n", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        std::fclose(file);
    }
    const DWORD until = GetTickCount() + 60000;
    MSG message;
    while (GetTickCount() < until) {
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        Sleep(50);
    }
    return 0;
}
)prog";

// Two helpers on top of LibraryActions. One runs the command line in the test's own home
// directory. The other asks Wine itself about a prefix, so a setting is checked by Wine's reading
// of it and not only by the program that wrote it.
class SettingsUnderWine : public LibraryActions {
protected:
    // Does not judge the result: callers look at the code and print the error text themselves. The
    // default of three minutes leaves room for commands that start Wine.
    CliRun tolvanpack(const QStringList& arguments, int timeoutMs = 180000)
    {
        // Arguments go over as UTF-8 bytes, which is what lets a word such as "ünïcode 'single'"
        // arrive whole.
        QByteArrayList bytes;
        for (const QString& argument : arguments)
            bytes.append(argument.toUtf8());
        return runTolvanpack(TOLVANPACK_PATH, bytes, tree().home(), tree().base(), timeoutMs);
    }
    // Runs reg query for one value and returns its printed output. The outcome of the run is
    // dropped, so a failed query shows up as text lacking what the caller searches for. WINEPREFIX
    // decides whose registry is read, and WINEDEBUG=-all keeps Wine's debug messages quiet.
    QString wineQuery(const QString& prefix, const QString& key, const QString& value)
    {
        QString out;
        runProgramWithEnvironment(realWine(),
            { QStringLiteral("reg"), QStringLiteral("query"), key, QStringLiteral("/v"), value },
            { QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("HOME=") + tree().home(),
                QStringLiteral("WINEPREFIX=") + prefix, QStringLiteral("WINEDEBUG=-all") },
            &out, 120000);
        return out;
    }
};

// Returns as soon as the file exists. That is enough for kReporter, which writes to a ".part" file
// and then renames it, so the final name appears only with its full content. On timeout the text
// returned equals no report, and the caller's comparison fails with a readable reason.
QByteArray waitForFile(const QString& path, int timeoutMs)
{
    for (QDeadlineTimer deadline(timeoutMs); !deadline.hasExpired(); QThread::msleep(200)) {
        // The Library runs in this very process, so its queued events have to be handled while the
        // test waits for the program it launched.
        QCoreApplication::processEvents();
        if (QFile::exists(path))
            return TestTree::readFile(path);
    }
    return "(no report)";
}

TEST_F(SettingsUnderWine, EveryStartGivesTheSameWordsAndVariablesAndTheWindowsVersionIsTheAppsOwn)
{
    // A machine without the real tools skips the test instead of failing it. All three checks come
    // before anything is built or packed.
    if (realWine().isEmpty())
        GTEST_SKIP() << "wine64 is not installed";
    if (QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-g++")).isEmpty())
        GTEST_SKIP() << "MinGW is not installed";
    if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
        GTEST_SKIP() << "gio is not installed";
    // A named local, so it lasts until the end of the test and spans every Wine start below.
    const HeadlessWine headless;

    QString error;
    const QString exe
        = buildWindowsProgram(QString::fromUtf8(kReporter), tree().base() + QStringLiteral("/Echo.exe"), &error);
    ASSERT_FALSE(exe.isEmpty()) << error.toStdString();
    // Neither pack command below names a Wine, so this one has to be in place under the test's
    // home before they run.
    writeWineWrapper(tree().home() + QStringLiteral("/Library/Application Support/Highball/engines/w/engine/bin/wine"));
    ASSERT_EQ(tolvanpack({ QStringLiteral("pack"), exe, QStringLiteral("--mode"), QStringLiteral("dx12") }).code, 0);
    // The same program packed a second time under another name. It is never started or changed
    // here, and serves as the untouched app to compare with later.
    ASSERT_EQ(tolvanpack({ QStringLiteral("pack"), exe, QStringLiteral("--name"), QStringLiteral("Other") }).code, 0);
    const QString bundle = tree().home() + QStringLiteral("/Desktop/Echo.app");
    const QString prefix = prefixes() + QStringLiteral("/Echo");
    const QString otherPrefix = prefixes() + QStringLiteral("/Other");

    const QString report = tree().base() + QStringLiteral("/report.txt");
    // Each word breaks a different kind of careless quoting: spaces, double quotes, shell
    // expansion, a line break, a look-alike option, non-ASCII letters with single quotes. The
    // closing backslash matters because, inside Windows quotes, it would escape the ending quote
    // unless doubled.
    const QStringList words { QStringLiteral("two words"), QStringLiteral("say \"hi\""), QStringLiteral("$HOME"),
        QStringLiteral("`id`"), QStringLiteral("line1\nline2"), QStringLiteral("-dash"), QStringLiteral("--also=this"),
        QStringLiteral("back\\slash\\"), QStringLiteral("ünïcode 'single'") };
    QStringList change { QStringLiteral("settings"), QStringLiteral("Echo") };
    // Every word follows an --arg of its own, so "-dash" and "--also=this" must be taken as its
    // value and not read as options of tolvanpack.
    for (const QString& word : words)
        change << QStringLiteral("--arg") << word;
    // Wine maps drive Z: to the Unix root by default, so "Z:" plus the absolute path names the
    // same file for the Windows program and for this test. The value of TOLVAN_A must arrive
    // unexpanded, line break included.
    change << QStringLiteral("--env") << QStringLiteral("TOLVAN_REPORT=Z:") + report << QStringLiteral("--env")
           << QStringLiteral("TOLVAN_A=$PATH `x` \"q\" a\nb") << QStringLiteral("--dll-overrides")
           << QStringLiteral("d3d9=n;xinput1_3=");
    const CliRun changed = tolvanpack(change);
    ASSERT_EQ(changed.code, 0) << changed.err.toStdString();

    // Built from the same words the settings were given, with no quoting added, in the order
    // kReporter prints them.
    QString expected;
    for (const QString& word : words)
        expected += QStringLiteral("arg[") + word + QStringLiteral("]\n");
    // TOLVAN_B is set nowhere, so a value there would have leaked in. Only "d3d9=n;xinput1_3=" was
    // asked for as overrides; the entries before it belong to the dx12 pack, and the app's own
    // must be added after them, not replace them.
    expected += QStringLiteral("env TOLVAN_A=[$PATH `x` \"q\" a\nb]\nenv TOLVAN_B=[(unset)]\n"
                               "env WINEDLLOVERRIDES=[d3d11,d3d12,dxgi,atidxx64=n,b;d3d9=n;xinput1_3=]\n");

    // 1. tolvanpack launch --wait: the first start, which sets the prefix up.
    const CliRun launched
        = tolvanpack({ QStringLiteral("launch"), QStringLiteral("Echo"), QStringLiteral("--wait") }, 300000);
    EXPECT_EQ(launched.code, 0) << launched.err.toStdString();
    // Five seconds are enough here because --wait returns after the program is done. The two
    // starts below do not wait for it, and get two minutes.
    EXPECT_EQ(waitForFile(report, 5000).toStdString(), expected.toStdString());
    // The reporter's stdout is in text mode, which turns "\n" into "\r\n"; its file is opened as
    // binary and needs no such cleaning. The search is for a part of the output, as Wine or the
    // launcher may print lines of their own.
    EXPECT_TRUE(QString(launched.out).remove(QLatin1Char('\r')).contains(expected)) << launched.out.toStdString();

    // 2. The Library's Launch.
    ASSERT_TRUE(QFile::remove(report));
    // The old report was just removed, so a file found from here on comes from this start. The
    // same is done before the menu entry.
    showLibrary();
    list()->setFocus(Qt::TabFocusReason);
    list()->setCurrentIndex(indexOf(QStringLiteral("Echo")));
    QTest::keyClick(list(), Qt::Key_Space);
    EXPECT_EQ(waitForFile(report, 120000).toStdString(), expected.toStdString());

    // 3. The menu entry, started as a desktop starts it.
    ASSERT_TRUE(QFile::remove(report));
    QProcess gio;
    // Starts out empty, not as a copy of the test's environment, so the menu entry has only the
    // variables inserted here to work with.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), tree().home());
    // As a desktop session has it: without a UTF-8 locale Wine reads the words it is given as
    // ASCII, whoever passes them.
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    gio.setProcessEnvironment(environment);
    gio.setStandardOutputFile(tree().base() + QStringLiteral("/gio.log"));
    gio.setStandardErrorFile(tree().base() + QStringLiteral("/gio.log"));
    gio.start(QStringLiteral("gio"), { QStringLiteral("launch"), menuEntryPath(tree().paths(), bundle) });
    ASSERT_TRUE(gio.waitForFinished(30000));
    // gio exits once it has started the entry, so its code says nothing about the program. The
    // report on the next line does.
    EXPECT_EQ(gio.exitCode(), 0) << TestTree::readFile(tree().base() + QStringLiteral("/gio.log")).toStdString();
    EXPECT_EQ(waitForFile(report, 120000).toStdString(), expected.toStdString());

    // The Windows version: set with winecfg in this app's prefix, read back by Wine's reg, shown
    // by tolvanpack; the other app's prefix is not touched.
    const QStringList otherBefore = QDir(otherPrefix).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const CliRun version
        = tolvanpack({ QStringLiteral("settings"), QStringLiteral("Echo"), QStringLiteral("--windows-version"),
            QStringLiteral("win7"), QStringLiteral("--virtual-desktop"), QStringLiteral("800x600") });
    ASSERT_EQ(version.code, 0) << version.err.toStdString();
    // Wine keeps the version it reports to programs under this key. Name and build number are
    // checked separately, since a version is spread over several values.
    const QString versionKey = QStringLiteral("HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion");
    EXPECT_TRUE(
        wineQuery(prefix, versionKey, QStringLiteral("ProductName")).contains(QStringLiteral("Microsoft Windows 7")));
    EXPECT_TRUE(wineQuery(prefix, versionKey, QStringLiteral("CurrentBuildNumber")).contains(QStringLiteral("7601")));
    EXPECT_TRUE(wineQuery(prefix, QStringLiteral("HKCU\\Software\\Wine\\Explorer\\Desktops"), QStringLiteral("Default"))
                    .contains(QStringLiteral("800x600")));
    const CliRun shown = tolvanpack({ QStringLiteral("settings"), QStringLiteral("Echo") });
    EXPECT_TRUE(shown.out.contains(QStringLiteral("Windows version:  win7: Microsoft Windows 7 (6.1, build 7601)\n")))
        << shown.out.toStdString();
    EXPECT_TRUE(shown.out.contains(QStringLiteral("Virtual desktop:  800x600\n"))) << shown.out.toStdString();
    // Compares the names at the top of the other prefix. A folder that does not exist lists as
    // empty, so creating and filling it would be noticed too.
    EXPECT_EQ(QDir(otherPrefix).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), otherBefore);

    // A version this Wine does not know is refused by winecfg itself, and changes nothing.
    const QByteArray launcher = TestTree::readFile(bundle + QStringLiteral("/Contents/MacOS/launcher"));
    const CliRun unknown = tolvanpack({ QStringLiteral("settings"), QStringLiteral("Echo"),
        QStringLiteral("--windows-version"), QStringLiteral("win11"), QStringLiteral("--arg"), QStringLiteral("new") });
    // Whether win11 is refused depends on the installed Wine, so these checks run only on a
    // refusal. The request also carried "--arg new": an unchanged launcher shows that a refused
    // version holds back the rest of the request as well.
    if (unknown.code != 0) {
        EXPECT_EQ(unknown.code, 2);
        EXPECT_TRUE(unknown.err.contains(QStringLiteral("does not know the Windows version win11")))
            << unknown.err.toStdString();
        EXPECT_EQ(TestTree::readFile(bundle + QStringLiteral("/Contents/MacOS/launcher")), launcher);
        EXPECT_TRUE(wineQuery(prefix, versionKey, QStringLiteral("ProductName"))
                        .contains(QStringLiteral("Microsoft Windows 7")));
    }

    // The versions offered for this Wine are exactly those its winecfg takes.
    QString said;
    runProgramWithEnvironment(
        realWine(), { QStringLiteral("--version") }, { QStringLiteral("PATH=/usr/bin:/bin") }, &said, 30000);
    // Works from the text of wine --version alone, without a prefix. The loop below holds that
    // answer against what setWindowsVersion really achieves.
    const QStringList offered = windowsVersionsOfWine(said);
    const AppWine appWine { realWine(), prefix, QString(), QString() };
    // Each accepted version is truly set in Echo's prefix, so this must stay after the checks that
    // expect Windows 7.
    for (const QString& windows : knownWindowsVersions()) {
        SCOPED_TRACE(said.toStdString() + " " + windows.toStdString());
        const Result<> set = setWindowsVersion(appWine, windows);
        // Fails both ways: for a version offered but refused, and for one accepted but not
        // offered.
        EXPECT_EQ(bool(set), offered.contains(windows)) << (set ? "" : set.error().reason.toStdString());
    }

    // Wine's background processes can outlive the commands that started them, so they are ended
    // for this prefix before the test finishes.
    stopRealWine(prefix);
}

// With a virtual desktop set, the program's window opens inside a Wine desktop window of that
// size on a real X server, and Windows tells the program that the screen is that size.
TEST_F(SettingsUnderWine, AVirtualDesktopHoldsTheProgramsWindowAtItsSize)
{
    if (realWine().isEmpty())
        GTEST_SKIP() << "wine64 is not installed";
    if (QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-g++")).isEmpty())
        GTEST_SKIP() << "MinGW is not installed";
    if (QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
        GTEST_SKIP() << "xwininfo is not installed";
    // This test needs windows that can be listed, so it brings up an X server of its own and does
    // not use HeadlessWine.
    Xvfb x;
    ASSERT_TRUE(x.start());
    QString error;
    const QString exe
        = buildWindowsProgram(QString::fromUtf8(kWindowProbe), tree().base() + QStringLiteral("/Probe.exe"), &error);
    ASSERT_FALSE(exe.isEmpty()) << error.toStdString();
    writeWineWrapper(tree().home() + QStringLiteral("/Library/Application Support/Highball/engines/w/engine/bin/wine"));
    ASSERT_EQ(tolvanpack({ QStringLiteral("pack"), exe, QStringLiteral("--mode"), QStringLiteral("classic") }).code, 0);
    const QString report = tree().base() + QStringLiteral("/screen.txt");
    const CliRun set
        = tolvanpack({ QStringLiteral("settings"), QStringLiteral("Probe"), QStringLiteral("--virtual-desktop"),
            QStringLiteral("640x480"), QStringLiteral("--env"), QStringLiteral("TOLVAN_REPORT=Z:") + report });
    // The desktop size has to be stored before the program's first start below, as the probe
    // measures the screen once, right after opening its window.
    ASSERT_EQ(set.code, 0) << set.err.toStdString();
    const QString prefix = prefixes() + QStringLiteral("/Probe");

    // Shared by the launcher and xwininfo, so both talk to the same X server through DISPLAY.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), tree().home());
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("DISPLAY"), x.display());
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(QProcess::nullDevice());
    app.start(tree().home() + QStringLiteral("/Desktop/Probe.app/Contents/MacOS/launcher"));
    ASSERT_TRUE(app.waitForStarted(10000));

    // xwininfo -tree indents a window's children below it: the program's window must be one of
    // the desktop's.
    const QRegularExpression inside(
        QStringLiteral("\n( *)0x[0-9a-f]+ \"Default - Wine desktop\": \\([^)]*\\)  640x480\\+[^\n]*\n"
                       "(\\1 +[^\n]*\n)*\\1 +0x[0-9a-f]+ \"Tolvan Probe\""));
    // Kept outside the loop so that a failure prints the last window tree seen.
    QString windows;
    bool found = false;
    // Ninety seconds cover the prefix being set up on this first start. The probe keeps its window
    // for sixty seconds once it is up, which leaves many half-second looks at it.
    for (QDeadlineTimer deadline(90000); !deadline.hasExpired() && !found; QThread::msleep(500)) {
        QProcess xwininfo;
        xwininfo.setProcessEnvironment(environment);
        xwininfo.start(QStringLiteral("xwininfo"), { QStringLiteral("-root"), QStringLiteral("-tree") });
        xwininfo.waitForFinished(10000);
        windows = QString::fromUtf8(xwininfo.readAllStandardOutput());
        // The pattern captures the desktop line's indent and requires more of it on every line
        // down to the probe. With the desktop at 5 spaces, a probe at 6 or more matches; one at 5
        // is a sibling outside the desktop and does not. The report must exist too, as it is read
        // below.
        found = QFile::exists(report) && windows.contains(inside);
    }
    EXPECT_TRUE(found) << windows.toStdString();
    EXPECT_EQ(TestTree::readFile(report), QByteArray("screen 640x480\n"));
    // Ends the probe early instead of sitting out its sixty seconds. The launcher can then finish,
    // and is waited for because a QProcess destroyed while running kills its process.
    stopRealWine(prefix);
    app.waitForFinished(20000);
}

} // namespace
} // namespace tolvan::test
