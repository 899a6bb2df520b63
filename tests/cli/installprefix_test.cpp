// What an install leaves of the Wine prefix it makes, through the built tolvanpack with stand-in
// Wines: a file that is no program is refused before any prefix exists; a stop while the prefix
// is made, while the setup runs or while what it started is waited for leaves no half-made prefix
// behind it, and a second install then succeeds; a prefix whose first start was killed is made
// again; prefixes no app uses are listed as such and go with remove --prefix.

#include "base/fsname.h"

#include "support/realparts.h"
#include "support/smallprogram.h"
#include "support/testtree.h"

#include "clirun.h"
#include "library/lnkbuilder.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

class InstallPrefix : public ::testing::Test {
protected:
    CliRun run(const QStringList& arguments, const QString& signalWhen = {}, int signalNumber = 0) const
    {
        QByteArrayList raw;
        for (const QString& argument : arguments)
            raw.append(encodeFsName(argument));
        return runTolvanpack(TOLVANPACK_PATH, raw, tree.home(), tree.base(), 120000, signalWhen, signalNumber);
    }
    QString desktop() const { return tree.home() + QStringLiteral("/Desktop"); }
    QString prefixes() const
    {
        return tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes");
    }
    QString trashed(const QString& name) const
    {
        return tree.home() + QStringLiteral("/.local/share/Trash/files/") + name;
    }
    QString engine() const
    {
        return tree.home() + QStringLiteral("/Library/Application Support/Highball/engines/test/engine/bin/wine");
    }
    QString engineDir() const { return QFileInfo(engine()).path(); }

    // A stand-in Wine that behaves as the file "moment" beside it says. It makes no template (its
    // wineboot makes nothing), so Wine makes each new prefix in the install itself. In a prefix with no
    // registry it first makes one as Wine does, drive_c/windows before the rest ("making": and
    // then hangs there). Then the setup runs ("running": hangs), installs Tool.exe with a Start
    // Menu shortcut to it, and ("waiting") leaves an updater running that the stand-in
    // wineserver -w waits for. Whatever hangs writes its pid to running.pid, which wineserver -k
    // ends; wineserver -w says it waits by writing waiting.
    void writeStandInWine()
    {
        TestTree::writeFile(engineDir() + QStringLiteral("/Tool.exe"), smallWindowsProgram());
        LnkParts link { QStringLiteral("C:\\Program Files\\Tool\\Tool.exe"), {}, {},
            QStringLiteral("C:\\Program Files\\Tool"), {} };
        TestTree::writeFile(engineDir() + QStringLiteral("/Tool.lnk"), buildLnk(link).file);
        TestTree::writeFile(engine(),
            "#!/bin/bash\n"
            "case \"$1\" in --version|wineboot|reg) exit 0 ;; esac\n"
            "dir=$(dirname \"$0\")\n"
            "moment=$(cat \"$dir/moment\")\n"
            "hang() { echo $$ > \"$dir/running.pid.new\"; mv \"$dir/running.pid.new\" \"$dir/running.pid\"; exec sleep "
            "300; }\n"
            "if [ ! -f \"$WINEPREFIX/system.reg\" ]; then\n"
            "  mkdir -p \"$WINEPREFIX/drive_c/windows\"\n"
            "  [ \"$moment\" = making ] && hang\n"
            "  mkdir -p \"$WINEPREFIX/drive_c/windows/system32\"\n"
            "  echo 'WINE REGISTRY Version 2' > \"$WINEPREFIX/system.reg\"\n"
            "fi\n"
            "[ \"$moment\" = running ] && hang\n"
            "mkdir -p \"$WINEPREFIX/drive_c/Program Files/Tool\" \"$WINEPREFIX/drive_c/users/me/AppData/Roaming/"
            "Microsoft/Windows/Start Menu/Programs\"\n"
            "cp \"$dir/Tool.exe\" \"$WINEPREFIX/drive_c/Program Files/Tool/Tool.exe\"\n"
            "cp \"$dir/Tool.lnk\" \"$WINEPREFIX/drive_c/users/me/AppData/Roaming/Microsoft/Windows/Start "
            "Menu/Programs/Tool.lnk\"\n"
            "if [ \"$moment\" = waiting ]; then\n"
            "  ( exec -a 'C:\\Program Files\\Tool\\updater.exe' sleep 300 ) &\n"
            "  echo $! > \"$dir/running.pid\"\n"
            "fi\n"
            "exit 0\n",
            0755);
        TestTree::writeFile(engineDir() + QStringLiteral("/wineserver"),
            "#!/bin/bash\n"
            "dir=$(dirname \"$0\")\n"
            "if [ \"$1\" = -k ] && [ -f \"$dir/running.pid\" ]; then kill \"$(cat \"$dir/running.pid\")\"; rm -f "
            "\"$dir/running.pid\"; fi\n"
            "if [ \"$1\" = -w ] && [ -f \"$dir/running.pid\" ]; then\n"
            "  touch \"$dir/waiting\"\n"
            "  while [ -f \"$dir/running.pid\" ] && kill -0 \"$(cat \"$dir/running.pid\")\" 2>/dev/null; do sleep 0.1; "
            "done\n"
            "fi\n"
            "exit 0\n",
            0755);
    }
    void setMoment(const char* moment) const
    {
        TestTree::writeFile(engineDir() + QStringLiteral("/moment"), moment);
        QFile::remove(engineDir() + QStringLiteral("/running.pid"));
        QFile::remove(engineDir() + QStringLiteral("/waiting"));
    }
    // Ends what a stand-in left hanging when tolvanpack itself was killed.
    void endHanging() const
    {
        const QByteArray pid = TestTree::readFile(engineDir() + QStringLiteral("/running.pid")).trimmed();
        if (!pid.isEmpty())
            ::kill(pid.toInt(), SIGKILL);
    }

    TestTree tree;
};

} // namespace

TEST_F(InstallPrefix, ASetupThatIsNoProgramIsRefusedBeforeAnyPrefix)
{
    writeRecordingWine(engine());
    struct Case {
        const char* file;
        QByteArray bytes;
        const char* reason;
    };
    const Case cases[] = {
        { "Empty.exe", {}, "Empty.exe is empty (0 bytes), not a setup program" },
        { "Header.exe", "MZ", "Header.exe is not a Windows program (it has no Windows program header)" },
        { "Page.exe", "<html>setup</html>\n", "Page.exe is not a Windows program (it has no Windows program header)" },
        { "Empty.msi", {}, "Empty.msi is empty (0 bytes), not a setup program" },
        { "Text.msi", "not a package\n", "Text.msi is not a Windows Installer package" },
        // A Windows program named .msi is not a package either: msiexec would refuse it.
        { "Program.msi", smallWindowsProgram(), "Program.msi is not a Windows Installer package" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString setup = TestTree::writeFile(tree.base() + QLatin1Char('/') + QLatin1String(c.file), c.bytes);
        const CliRun r = run({ QStringLiteral("install"), setup, QStringLiteral("--name"), QStringLiteral("Refused") });
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, QStringLiteral("tolvanpack: Could not install Refused: ") + QLatin1String(c.reason) + '\n');
        EXPECT_FALSE(QFileInfo::exists(prefixes())) << "a prefix was made";
        EXPECT_FALSE(QFileInfo::exists(engine() + QStringLiteral(".args"))) << "Wine ran";
    }
}

// A stop (SIGINT, as Ctrl-C sends) at three moments, each followed by a second install of the
// same name that must succeed: nothing of the stopped one may be in its way.
TEST_F(InstallPrefix, AStopAtAnyMomentLeavesNoHalfMadePrefixAndTheNextInstallSucceeds)
{
    writeStandInWine();
    const QString setup = TestTree::writeFile(tree.base() + QStringLiteral("/ToolSetup.exe"), smallWindowsProgram());
    struct Case {
        const char* moment;
        const char* signalWhen; // the file beside the stand-in whose coming sends the signal
        bool prefixKept; // the setup had installed something when it was stopped
    };
    const Case cases[] = {
        { "making", "running.pid", false },
        { "running", "running.pid", false },
        { "waiting", "waiting", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moment);
        const QString name = QStringLiteral("Tool ") + QLatin1String(c.moment);
        const QString prefix = prefixes() + QLatin1Char('/') + name;
        setMoment(c.moment);
        const CliRun stopped = run({ QStringLiteral("install"), setup, QStringLiteral("--name"), name },
            engineDir() + QLatin1Char('/') + QLatin1String(c.signalWhen), SIGINT);
        EXPECT_EQ(stopped.code, 128 + SIGINT) << stopped.out.toStdString() << stopped.err.toStdString();
        EXPECT_TRUE(stopped.out.contains(QStringLiteral("the install was stopped"))) << stopped.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(desktop() + QLatin1Char('/') + name + QStringLiteral(".app")));
        EXPECT_FALSE(QFileInfo::exists(engineDir() + QStringLiteral("/running.pid"))) << "left running";
        if (c.prefixKept) {
            EXPECT_TRUE(stopped.out.contains(QStringLiteral("its Wine prefix is kept: ") + prefix))
                << stopped.out.toStdString();
            EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/drive_c/Program Files/Tool/Tool.exe")).isFile());
        } else {
            EXPECT_TRUE(stopped.out.contains(
                QStringLiteral("holds nothing it installed and was moved to the trash: ") + prefix))
                << stopped.out.toStdString();
            EXPECT_FALSE(QFileInfo::exists(prefix));
            EXPECT_TRUE(QFileInfo(trashed(name) + QStringLiteral("/drive_c/windows")).isDir());
        }

        setMoment("none");
        const CliRun again = run({ QStringLiteral("install"), setup, QStringLiteral("--name"), name });
        EXPECT_EQ(again.code, 0) << again.out.toStdString() << again.err.toStdString();
        EXPECT_TRUE(again.out.endsWith(QStringLiteral("Packed ") + name + QStringLiteral(".app on Desktop!\n")))
            << again.out.toStdString();
        EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/system.reg")).isFile());
        EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/drive_c/Program Files/Tool/Tool.exe")).isFile());
    }
}

// tolvanpack killed outright while Wine makes the prefix: nothing of ours can clear up, and Wine
// would take the half for a prefix. The next install (and launch) makes it again.
TEST_F(InstallPrefix, APrefixWhoseMakingWasKilledIsMadeAgain)
{
    writeStandInWine();
    const QString setup = TestTree::writeFile(tree.base() + QStringLiteral("/ToolSetup.exe"), smallWindowsProgram());
    const QString prefix = prefixes() + QStringLiteral("/Tool");
    setMoment("making");
    const CliRun killed = run({ QStringLiteral("install"), setup, QStringLiteral("--name"), QStringLiteral("Tool") },
        engineDir() + QStringLiteral("/running.pid"), SIGKILL);
    endHanging();
    EXPECT_EQ(killed.code, -1);
    ASSERT_TRUE(QFileInfo(prefix + QStringLiteral("/drive_c/windows")).isDir());
    ASSERT_FALSE(QFileInfo::exists(prefix + QStringLiteral("/system.reg")));

    setMoment("none");
    const CliRun again = run({ QStringLiteral("install"), setup, QStringLiteral("--name"), QStringLiteral("Tool") });
    EXPECT_EQ(again.code, 0) << again.out.toStdString() << again.err.toStdString();
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/system.reg")).isFile());
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/drive_c/windows/system32")).isDir());
    EXPECT_TRUE(QFileInfo(trashed(QStringLiteral("Tool")) + QStringLiteral("/drive_c/windows")).isDir());
    EXPECT_TRUE(QFileInfo(desktop() + QStringLiteral("/Tool.app")).isDir());

    // The same for a launch: the half is set aside before the launcher starts Wine.
    ASSERT_TRUE(QDir().rename(prefix, tree.base() + QStringLiteral("/whole")));
    TestTree::writeFile(prefix + QStringLiteral("/drive_c/windows/win.ini"), "half");
    const CliRun launched = run({ QStringLiteral("launch"), QStringLiteral("Tool") });
    EXPECT_EQ(launched.code, 0) << launched.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(prefix + QStringLiteral("/drive_c/windows/win.ini")));
    const QStringList inTrash = QDir(tree.home() + QStringLiteral("/.local/share/Trash/files"))
                                    .entryList({ QStringLiteral("Tool*") }, QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_EQ(inTrash.size(), 2) << inTrash.join(QLatin1Char(' ')).toStdString();
}

// Prefixes an app uses are listed with their apps; the others as unused, and only those go with
// remove --prefix.
TEST_F(InstallPrefix, UnusedPrefixesAreListedAndRemovedAlone)
{
    writeRecordingWine(engine());
    const QString exe = TestTree::writeFile(tree.base() + QStringLiteral("/Game.exe"), smallWindowsProgram());
    ASSERT_EQ(run({ QStringLiteral("pack"), exe }).code, 0);
    TestTree::writeFile(prefixes() + QStringLiteral("/Game/system.reg"), "WINE REGISTRY Version 2\n");
    TestTree::writeFile(prefixes() + QStringLiteral("/Left over/system.reg"), "WINE REGISTRY Version 2\n");
    TestTree::writeFile(prefixes() + QStringLiteral("/.tolvan-new-prefix-abcdef/prefix/system.reg"), "staging");

    const CliRun listed = run({ QStringLiteral("list"), QStringLiteral("--prefixes") });
    EXPECT_EQ(listed.code, 0) << listed.err.toStdString();
    const QStringList lines = listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << listed.out.toStdString();
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("Game\t"))) << lines.at(0).toStdString();
    EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral("\tused by Game.app"))) << lines.at(0).toStdString();
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("Left over\t"))) << lines.at(1).toStdString();
    EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral("\tunused"))) << lines.at(1).toStdString();

    const CliRun unused = run({ QStringLiteral("list"), QStringLiteral("--prefixes"), QStringLiteral("--unused") });
    EXPECT_EQ(unused.out, lines.at(1) + QLatin1Char('\n'));
    const CliRun json = run({ QStringLiteral("list"), QStringLiteral("--prefixes"), QStringLiteral("--json") });
    const QJsonArray objects = QJsonDocument::fromJson(json.rawOut).array();
    ASSERT_EQ(objects.size(), 2) << json.out.toStdString();
    EXPECT_EQ(objects.at(0)[QStringLiteral("usedBy")].toArray(), QJsonArray { QStringLiteral("Game.app") });
    EXPECT_EQ(objects.at(1)[QStringLiteral("name")].toString(), QStringLiteral("Left over"));
    EXPECT_EQ(objects.at(1)[QStringLiteral("usedBy")].toArray(), QJsonArray {});
    EXPECT_GT(objects.at(1)[QStringLiteral("bytes")].toDouble(), 0);

    struct Refusal {
        QString name;
        int code;
        QString says;
    };
    const QString outside = TestTree::writeFile(tree.base() + QStringLiteral("/elsewhere/keep"), "keep");
    ASSERT_EQ(::symlink(encodeFsName(QFileInfo(outside).path()).constData(),
                  encodeFsName(prefixes() + QStringLiteral("/Linked")).constData()),
        0);
    const Refusal refusals[] = {
        { QStringLiteral("Game"), 2, QStringLiteral("is used by Game.app") },
        { QStringLiteral("../prefixes/Game"), 2, QStringLiteral("without any /") },
        { QStringLiteral(".."), 2, QStringLiteral("without any /") },
        { QStringLiteral("Linked"), 2, QStringLiteral("is a symbolic link") },
        { QStringLiteral("Nowhere"), 1, QStringLiteral("there is no Wine prefix") },
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name.toStdString());
        const CliRun refused
            = run({ QStringLiteral("remove"), QStringLiteral("--prefix"), r.name, QStringLiteral("--yes") });
        EXPECT_EQ(refused.code, r.code);
        EXPECT_TRUE(refused.err.contains(r.says)) << refused.err.toStdString();
    }
    EXPECT_TRUE(QFileInfo(prefixes() + QStringLiteral("/Game/system.reg")).isFile());
    EXPECT_TRUE(QFileInfo(outside).isFile());

    const CliRun removed = run(
        { QStringLiteral("remove"), QStringLiteral("--prefix"), QStringLiteral("Left over"), QStringLiteral("--yes") });
    EXPECT_EQ(removed.code, 0) << removed.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(prefixes() + QStringLiteral("/Left over")));
    EXPECT_TRUE(QFileInfo(trashed(QStringLiteral("Left over")) + QStringLiteral("/system.reg")).isFile());
}

// programs for tools: -0 counts each program's arguments, so an empty one is a field like any
// other; --json says the same, and list --json lists the apps. A prefix of 1,000 shortcuts into a
// folder of its programs is listed whole, in the order they were made.
TEST_F(InstallPrefix, ProgramsAreListedForToolsEmptyArgumentsAndAllKept)
{
    writeRecordingWine(engine());
    const QString exe = TestTree::writeFile(tree.base() + QStringLiteral("/Host.exe"), smallWindowsProgram());
    ASSERT_EQ(run({ QStringLiteral("pack"), exe }).code, 0);
    const QString prefix = prefixes() + QStringLiteral("/Host");
    TestTree::writeFile(prefix + QStringLiteral("/system.reg"), "WINE REGISTRY Version 2\n");
    const QString menu
        = prefix + QStringLiteral("/drive_c/users/me/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Many");
    constexpr int kShortcuts = 1000;
    for (int i = 0; i < kShortcuts; ++i) {
        const QString name = QStringLiteral("Tool %1").arg(i, 4, 10, QLatin1Char('0'));
        TestTree::writeFile(
            prefix + QStringLiteral("/drive_c/Games/") + name + QStringLiteral(".exe"), smallWindowsProgram());
        // The first: an empty argument between two others.
        LnkParts link { QStringLiteral("C:\\Games\\") + name + QStringLiteral(".exe"), {}, {},
            QStringLiteral("C:\\Games"), i == 0 ? QStringLiteral("a \"\" b") : QString() };
        const QString file
            = TestTree::writeFile(menu + QLatin1Char('/') + name + QStringLiteral(".lnk"), buildLnk(link).file);
        // Made one after the other, the last first by name.
        const struct timespec times[2] = { { time_t(5000 - i), 0 }, { time_t(5000 - i), 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, encodeFsName(file).constData(), times, 0), 0);
    }

    const CliRun nul = run({ QStringLiteral("programs"), QStringLiteral("Host"), QStringLiteral("-0") });
    ASSERT_EQ(nul.code, 0) << nul.err.toStdString();
    const QString last = QStringLiteral("Tool %1").arg(kShortcuts - 1, 4, 10, QLatin1Char('0'));
    const QByteArray first = encodeFsName(last) + '\0' + encodeFsName(prefix) + "/drive_c/Games/" + encodeFsName(last)
        + ".exe" + '\0' + "0" + '\0';
    EXPECT_TRUE(nul.rawOut.startsWith(first)) << nul.rawOut.left(200).toStdString();
    EXPECT_TRUE(nul.rawOut.endsWith(QByteArray("Tool 0000.exe") + '\0' + "3" + '\0' + "a" + '\0' + '\0' + "b" + '\0'))
        << nul.rawOut.right(200).toStdString();

    const CliRun json = run({ QStringLiteral("programs"), QStringLiteral("Host"), QStringLiteral("--json") });
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    QJsonParseError error {};
    const QJsonArray programs = QJsonDocument::fromJson(json.rawOut, &error).array();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    ASSERT_EQ(programs.size(), kShortcuts);
    const QJsonObject tool0 = programs.last().toObject();
    EXPECT_EQ(tool0.value(QStringLiteral("name")).toString(), QStringLiteral("Tool 0000"));
    EXPECT_EQ(tool0.value(QStringLiteral("windowsPath")).toString(), QStringLiteral("C:\\Games\\Tool 0000.exe"));
    EXPECT_EQ(tool0.value(QStringLiteral("arguments")).toArray(),
        (QJsonArray { QStringLiteral("a"), QString(), QStringLiteral("b") }));
    EXPECT_EQ(tool0.value(QStringLiteral("menuFolder")).toString(), QStringLiteral("Many"));
    EXPECT_TRUE(tool0.value(QStringLiteral("fromShortcut")).toBool());
    EXPECT_FALSE(tool0.value(QStringLiteral("missing")).toBool());
    EXPECT_EQ(programs.first().toObject().value(QStringLiteral("name")).toString(), last);
    EXPECT_EQ(
        run({ QStringLiteral("programs"), QStringLiteral("Host"), QStringLiteral("--json"), QStringLiteral("-0") })
            .code,
        2);

    const CliRun apps = run({ QStringLiteral("list"), QStringLiteral("--json") });
    ASSERT_EQ(apps.code, 0) << apps.err.toStdString();
    const QJsonArray listed = QJsonDocument::fromJson(apps.rawOut).array();
    ASSERT_EQ(listed.size(), 1) << apps.out.toStdString();
    EXPECT_EQ(listed.first()[QStringLiteral("name")].toString(), QStringLiteral("Host"));
    EXPECT_EQ(listed.first()[QStringLiteral("path")].toString(), desktop() + QStringLiteral("/Host.app"));
    EXPECT_EQ(listed.first()[QStringLiteral("executable")].toString(), QStringLiteral("Host.exe"));
}
