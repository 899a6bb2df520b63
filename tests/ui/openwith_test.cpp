// "Open With" TolvanPacker as a desktop does it: the installed menu entry started by GLib's
// `gio launch` with a real makensis setup, later starts with a wixl package and a missing path,
// another display of the same user, and starts from a terminal; the window read over AT-SPI by
// openwith_probe.py. And the types the entry and the AppStream metadata declare, against what
// the shared MIME database says of real Windows programs and installers.
#include "support/realparts.h"
#include "support/testtree.h"
#include "support/xvfb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <sys/stat.h>

namespace tolvan::test {
namespace {

// The TOLVAN_ macros here must expand to string literals, since QStringLiteral accepts nothing
// else; the build has to define them.
const QString probe = QStringLiteral(TOLVAN_OPENWITH_PROBE);

// Installs the finished build with CMake into a prefix inside the temporary tree, so the tests
// read the entry and metadata as they are installed, not as they lie in the source. The build
// folder must already be built.
QString installedPrefix(const TestTree& tree)
{
    const QString prefix = tree.base() + QStringLiteral("/prefix");
    QString said;
    if (runProgram(QStringLiteral(TOLVAN_CMAKE_COMMAND),
            { QStringLiteral("--install"), QStringLiteral(TOLVAN_BUILD_DIR), QStringLiteral("--prefix"), prefix },
            &said, 120000)
        != 0) {
        // ADD_FAILURE rather than ASSERT: a fatal assertion returns without a value, which a
        // function returning QString cannot do. The test goes on after this, so the caller has to
        // stop on the empty result itself.
        ADD_FAILURE() << said.toStdString();
        return {};
    }
    return prefix;
}

// Returns the text after "key=" in the first matching line of the file, or an empty string when
// there is none. The key goes into the pattern unescaped, so it has to be free of regular
// expression characters.
QString entryValue(const QString& entry, const QString& key)
{
    // MultilineOption lets ^ and $ match at each line. Anchored this way, "Exec" does not match
    // inside a "TryExec=" line, and the dot stops at the line's end, so the value cannot run into
    // the next key.
    const QRegularExpression line(
        QStringLiteral("^") + key + QStringLiteral("=(.*)$"), QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(TestTree::readFile(entry))).captured(1);
}

// Compiles a minimal Windows Installer package with wixl, one text file in one component, and
// returns its path. On failure the result is empty and error holds what the run gave back; callers
// assert on the empty string.
QString buildMsi(const TestTree& tree, QString* error)
{
    // The package source names readme.txt by a relative path, so both files share one folder and
    // the shell below changes into it before wixl runs.
    const QString folder = TestTree::makeDir(tree.base() + QStringLiteral("/msi"));
    TestTree::writeFile(folder + QStringLiteral("/readme.txt"), "hello\n");
    TestTree::writeFile(folder + QStringLiteral("/tool.wxs"), R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Tool" Language="1033" Version="1.0.0" Manufacturer="Tolvan Tests" UpgradeCode="6A1E4C2B-2B0A-4C55-9A53-1B2C3D4E5F61">
    <Package InstallerVersion="200" Compressed="yes"/>
    <Media Id="1" Cabinet="tool.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Tool">
          <Component Id="Main" Guid="1B0E6A2C-3C4D-4E5F-8A9B-0C1D2E3F4A5C">
            <File Id="Readme" Name="readme.txt" Source="readme.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="All" Level="1"><ComponentRef Id="Main"/></Feature>
  </Product>
</Wix>
)");
    const QString msi = tree.base() + QStringLiteral("/Tool.msi");
    // The two paths travel as $0 and $1 instead of being pasted into the script, so spaces or
    // quotes in the temporary folder's name cannot break the command. With && a failed cd also
    // fails the run.
    if (runProgram(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("cd \"$0\" && wixl -o \"$1\" tool.wxs"), folder, msi }, error)
        != 0)
        return {};
    return msi;
}

bool missing(const QString& tool)
{
    return QStandardPaths::findExecutable(tool).isEmpty();
}

// Installs the entry, builds one real program and one real package, asks two MIME readers what
// they are, and demands that the answers are among the declared types. Then the metadata's list is
// compared with the entry's, and both files go through their validators.
TEST(OpenWith, TheEntryAndTheMetadataDeclareTheTypesTheMimeDatabaseGivesWindowsProgramsAndInstallers)
{
    for (const QString& tool : { QStringLiteral("xdg-mime"), QStringLiteral("gio"), QStringLiteral("wixl"),
             QStringLiteral("x86_64-w64-mingw32-g++"), QStringLiteral("appstreamcli") }) {
        if (missing(tool))
            GTEST_SKIP() << tool.toStdString() << " is missing (scripts/deps.sh test)";
    }
    TestTree tree;
    const QString prefix = installedPrefix(tree);
    ASSERT_FALSE(prefix.isEmpty());
    const QString entry = prefix + QStringLiteral("/share/applications/tolvanpacker.desktop");
    // %f passes a single file. That fits the window's argument parsing, which refuses a second
    // PATH; with several files selected a desktop starts the entry once per file.
    EXPECT_EQ(entryValue(entry, QStringLiteral("Exec")), QStringLiteral("tolvanpacker %f"));
    // The list normally ends in a semicolon: "a;b;" must give two types, not a third empty one. An
    // empty entry would let an empty answer from a MIME reader pass below and would upset the set
    // comparison with the metadata.
    const QStringList declared
        = entryValue(entry, QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // A broad type would offer the window for Office documents too.
    EXPECT_FALSE(declared.contains(QStringLiteral("application/x-ole-storage")));
    // This is the fallback for data that nothing recognises. Declaring it would offer the window
    // for arbitrary binary files, and the checks below would pass even if the database did not
    // know the program or the package.
    EXPECT_FALSE(declared.contains(QStringLiteral("application/octet-stream")));

    QString error;
    // A compiled program, not a two-byte "MZ" stub, because the MIME readers may look at the
    // content as well as the name.
    const QString program = buildWindowsProgram(
        QStringLiteral("int wmain() { return 0; }\n"), tree.base() + QStringLiteral("/Tool.exe"), &error);
    ASSERT_FALSE(program.isEmpty()) << error.toStdString();
    const QString msi = buildMsi(tree, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    // Both readers a desktop uses: xdg-utils (which asks file(1) here) and GLib.
    for (const QString& file : { program, msi }) {
        SCOPED_TRACE(file.toStdString());
        QString type;
        ASSERT_EQ(runProgram(QStringLiteral("xdg-mime"), { QStringLiteral("query"), QStringLiteral("filetype"), file },
                      &type, 20000),
            0);
        // The tool ends its answer with a newline, which would never match a declared type
        // untrimmed.
        EXPECT_TRUE(declared.contains(type.trimmed())) << type.toStdString();
        QString info;
        ASSERT_EQ(runProgram(QStringLiteral("gio"),
                      { QStringLiteral("info"), QStringLiteral("-a"), QStringLiteral("standard::content-type"), file },
                      &info, 20000),
            0);
        // Takes what follows the attribute's name in gio's listing. If the attribute is absent the
        // section is empty, and since empty parts were dropped from the declared list, the check
        // then fails.
        const QString gioType = info.section(QStringLiteral("standard::content-type: "), 1).trimmed();
        EXPECT_TRUE(declared.contains(gioType)) << info.toStdString();
    }

    // The Debian package's metadata offers the same types, and still validates.
    const QString metainfo = prefix + QStringLiteral("/share/metainfo/com.tolvan.tolvanpacker.metainfo.xml");
    const QString xml = QString::fromUtf8(TestTree::readFile(metainfo));
    QSet<QString> mediatypes;
    const QRegularExpression mediatype(QStringLiteral("<mediatype>([^<]*)</mediatype>"));
    for (auto match = mediatype.globalMatch(xml); match.hasNext();)
        mediatypes.insert(match.next().captured(1));
    // Compared as sets: order and repeats do not matter, but a type present on one side alone
    // fails. With "a;b" in the entry and only "a" in the metadata, the file checks above could
    // still pass and this one would not.
    EXPECT_EQ(mediatypes, QSet<QString>(declared.begin(), declared.end()));
    QString said;
    // --no-net keeps the validator from looking up the metadata's web addresses, so the result
    // does not depend on a connection.
    EXPECT_EQ(runProgram(QStringLiteral("appstreamcli"),
                  { QStringLiteral("validate"), QStringLiteral("--pedantic"), QStringLiteral("--no-net"), metainfo },
                  &said, 60000),
        0)
        << said.toStdString();
    EXPECT_EQ(runProgram(QStringLiteral("desktop-file-validate"), { entry }, &said, 20000), 0) << said.toStdString();
    // The validator can exit with 0 and still print warnings or hints, so its output has to be
    // empty as well.
    EXPECT_TRUE(said.trimmed().isEmpty()) << said.toStdString();
}

// The desktop session is played by the probe, in a private bus session started from here. This
// side prepares the files, the environment and two X servers, waits for the probe to end, and then
// judges the single JSON report it printed; nothing is checked while the windows are open.
TEST(OpenWith, GioLaunchOpensTheSetupLaterStartsReachThatWindowAndAMissingPathIsAWarning)
{
    // These two are looked for by full path: the launcher lives outside PATH, and the probe is run
    // with exactly this Python.
    for (const QString& part :
        { QStringLiteral("/usr/libexec/at-spi-bus-launcher"), QStringLiteral("/usr/bin/python3") }) {
        if (!QFileInfo(part).isExecutable())
            GTEST_SKIP() << part.toStdString() << " is missing (scripts/deps.sh test)";
    }
    for (const QString& tool : { QStringLiteral("dbus-run-session"), QStringLiteral("gio"), QStringLiteral("makensis"),
             QStringLiteral("wixl") }) {
        if (missing(tool))
            GTEST_SKIP() << tool.toStdString() << " is missing (scripts/deps.sh test)";
    }
    Xvfb server;
    Xvfb other;
    if (!server.start() || !other.start())
        GTEST_SKIP() << "Xvfb is not installed or did not start (scripts/deps.sh test)";

    TestTree tree;
    ASSERT_TRUE(QDir().mkpath(tree.home() + QStringLiteral("/Desktop")));
    const QString prefix = installedPrefix(tree);
    ASSERT_FALSE(prefix.isEmpty());
    QString error;
    // The space in the name is deliberate cover for the route through the menu entry: a path split
    // at it would not show up as "Game Setup.exe" in the window.
    const QString setup = buildNsisInstaller(tree.base() + QStringLiteral("/Game Setup.exe"),
        QStringLiteral("SetOutPath \"$INSTDIR\"\n"), QStringLiteral("amd64-unicode"), &error);
    ASSERT_FALSE(setup.isEmpty()) << error.toStdString();
    const QString msi = buildMsi(tree, &error);
    ASSERT_FALSE(msi.isEmpty()) << error.toStdString();
    const QString runtime = TestTree::makeDir(tree.base() + QStringLiteral("/run"));
    // A runtime folder is expected to be open to its owner alone; makeDir's result depends on more
    // than this test, so the mode is set explicitly.
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);

    QProcess reader;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Left in place, these would pull the windows out of the test: the first two can make Qt
    // choose a platform other than the X server below, the bus addresses point at the session of
    // whoever runs the tests, and the last two belong to the start of some other program.
    for (const char* name : { "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
             "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN" })
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), server.display());
    env.insert(QStringLiteral("HOME"), tree.home());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // The prefix comes first so that its entry is preferred over one installed on the machine;
    // /usr/share stays because the system's shared data, such as the MIME database, is found
    // there.
    env.insert(QStringLiteral("XDG_DATA_DIRS"), prefix + QStringLiteral("/share:/usr/share"));
    // The entry's Exec line names the program without a folder, so PATH decides which one is
    // started. The prefix's bin goes in front to make it the build under test.
    env.insert(QStringLiteral("PATH"), prefix + QStringLiteral("/bin:") + env.value(QStringLiteral("PATH")));
    reader.setProcessEnvironment(env);
    const QString entry = prefix + QStringLiteral("/share/applications/tolvanpacker.desktop");
    const QString missingPath = tree.base() + QStringLiteral("/gone/Nope.exe");
    // The first display reaches the probe through DISPLAY, the second as its last argument. The
    // arguments are positional, so their order has to agree with the probe script. The private bus
    // ends when the probe does.
    reader.start(QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")),
        { QStringLiteral("--"), QStringLiteral("/usr/bin/python3"), probe, entry, setup, msi, missingPath,
            other.display() });
    ASSERT_TRUE(reader.waitForFinished(300000)) << "the probe did not finish";
    // Standard output must hold nothing but the report, as it is parsed whole; standard error is
    // read apart and serves to explain failures.
    const QByteArray out = reader.readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(reader.readAllStandardError());
    ASSERT_EQ(reader.exitCode(), 0) << err.toStdString();
    QJsonParseError parseError;
    const QJsonObject report = QJsonDocument::fromJson(out, &parseError).object();
    // A failed parse yields an empty object, in which each lookup below would give a default
    // value. Stopping here shows the raw output instead of a row of misleading mismatches.
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << out.toStdString() << err.toStdString();
    ASSERT_FALSE(report.contains(QStringLiteral("error")))
        << report.value(QStringLiteral("error")).toString().toStdString() << err.toStdString();
    // Missing keys do not stop the test: state gives an empty object and text an empty string, so
    // a step absent from the report fails its comparison with the expected, non-empty text.
    auto state = [&report](const char* key) { return report.value(QLatin1String(key)).toObject(); };
    auto text = [](const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); };

    // gio launch of the menu entry with the setup: the window shows it chosen, offered for
    // installing, ticked, with the action that installs.
    EXPECT_EQ(state("gio").value(QStringLiteral("exit")).toInt(), 0) << text(state("gio"), "stderr").toStdString();
    const QJsonObject opened = state("gio_window");
    EXPECT_EQ(text(opened, "zone"), QStringLiteral("Executable: Game Setup.exe"));
    EXPECT_EQ(text(opened, "install_box"), QStringLiteral("Install it (NSIS setup)"));
    EXPECT_TRUE(opened.value(QStringLiteral("install_checked")).toBool());
    EXPECT_EQ(text(opened, "action"), QStringLiteral("Install → .app"));
    EXPECT_EQ(opened.value(QStringLiteral("frames")).toInt(), 1);

    // A later start hands its package to that window and is done at once; still one window.
    const QJsonObject second = state("second_start");
    // The default of -1 makes a missing exit code a failure; a plain toInt() would read it as 0,
    // which means success.
    EXPECT_EQ(second.value(QStringLiteral("exit")).toInt(-1), 0) << text(second, "stderr").toStdString();
    const QJsonObject afterSecond = state("after_second");
    EXPECT_EQ(text(afterSecond, "zone"), QStringLiteral("Executable: Tool.msi"));
    EXPECT_EQ(text(afterSecond, "install_box"), QStringLiteral("Install it (Windows Installer setup)"));
    EXPECT_EQ(afterSecond.value(QStringLiteral("frames")).toInt(), 1);
    EXPECT_EQ(report.value(QStringLiteral("apps_after_second")).toInt(), 1);

    // A path that is not there: said in the window, and the package stays chosen.
    EXPECT_EQ(state("missing_start").value(QStringLiteral("exit")).toInt(-1), 0);
    const QJsonObject afterMissing = state("after_missing");
    EXPECT_EQ(text(afterMissing, "status"), QStringLiteral("Could not open Nope.exe: it does not exist"));
    EXPECT_EQ(text(afterMissing, "zone"), QStringLiteral("Executable: Tool.msi"));

    // Another display of the same user: a window of its own, and the first one untouched.
    EXPECT_TRUE(report.value(QStringLiteral("other_display_running")).toBool());
    // The two displays hold different files at this point, the setup on one and the package on the
    // other, so a path delivered to the wrong window would show in one of these lines.
    EXPECT_EQ(text(state("other_display_window"), "zone"), QStringLiteral("Executable: Game Setup.exe"));
    EXPECT_EQ(text(state("first_after_other"), "zone"), QStringLiteral("Executable: Tool.msi"));

    // From a terminal, with no window running.
    const QJsonObject directMissing = state("direct_missing");
    EXPECT_EQ(text(directMissing, "status"), QStringLiteral("Could not open Nope.exe: it does not exist"));
    // Nothing was chosen before in this fresh window, so the zone still shows its invitation,
    // unlike the running window above, which kept Tool.msi.
    EXPECT_EQ(text(directMissing, "zone"), QStringLiteral("Drop .exe file here"));
    const QJsonObject directSetup = state("direct_setup");
    EXPECT_EQ(text(directSetup, "zone"), QStringLiteral("Executable: Game Setup.exe"));
    EXPECT_EQ(text(directSetup, "install_box"), QStringLiteral("Install it (NSIS setup)"));

    // The socket of the last window went with it; the folder is the user's alone.
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(runtime + QStringLiteral("/tolvanpacker")).constData(), &info), 0);
    // The mask drops the file type bits: a folder's 040700 compares as 0700, while a single
    // permission bit for group or others, as in 0750, fails.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Uses the built program directly, without a menu entry or a probe: whether a process exits or
// keeps running tells if it handed over its path or became the window.
TEST(OpenWith, StartsAtTheSameMomentOpenOneWindowAndAKilledWindowLeavesNothingInTheWay)
{
    Xvfb server;
    if (!server.start())
        GTEST_SKIP() << "Xvfb is not installed or did not start (scripts/deps.sh test)";
    TestTree tree;
    ASSERT_TRUE(QDir().mkpath(tree.home() + QStringLiteral("/Desktop")));
    const QString runtime = TestTree::makeDir(tree.base() + QStringLiteral("/run"));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    const QString game = TestTree::writeFile(tree.base() + QStringLiteral("/Game.exe"), "MZ");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), server.display());
    env.insert(QStringLiteral("HOME"), tree.home());
    // The starts share one display and one runtime folder, which is what makes them compete for
    // the same window.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);

    // Three double-clicks at once: one window, the others hand over and are done.
    std::vector<std::unique_ptr<QProcess>> starts;
    for (int i = 0; i < 3; ++i) {
        // QProcess can be neither copied nor moved, so the vector holds pointers. Its destructor
        // kills a process still running, so a failed test leaves no window behind.
        starts.push_back(std::make_unique<QProcess>());
        starts.back()->setProcessEnvironment(env);
        starts.back()->start(QStringLiteral(TOLVAN_PACKER_PROGRAM), { game });
    }
    int handedOver = 0;
    for (auto& start : starts) {
        // The process that became the window does not exit, so its wait runs the full 15 seconds,
        // wherever it stands in the list. If the second start wins, the first and third return
        // true and the second times out.
        if (start->waitForFinished(15000)) {
            EXPECT_EQ(start->exitCode(), 0) << start->readAllStandardError().toStdString();
            ++handedOver;
        }
    }
    // Three starts less two hand-overs leave one window. Two windows would give 1 here, and a
    // start that opened none at all would give 3.
    EXPECT_EQ(handedOver, 2);

    // The window killed outright leaves its socket behind; the next start opens a window anyway.
    for (auto& start : starts) {
        if (start->state() == QProcess::Running) {
            // kill() cannot be caught, so the window gets no chance to remove its socket. Waiting
            // for its end matters too: the next start must not meet a process that is still going
            // down.
            start->kill();
            start->waitForFinished(5000);
        }
    }
    QProcess next;
    next.setProcessEnvironment(env);
    next.start(QStringLiteral(TOLVAN_PACKER_PROGRAM), { game });
    // Here the timeout is the expected result: still running after four seconds means the program
    // did not take the dead window's socket for a live one and leave.
    EXPECT_FALSE(next.waitForFinished(4000)) << "exited with " << next.exitCode();
    next.terminate();
    next.waitForFinished(5000);
}

} // namespace
} // namespace tolvan::test
