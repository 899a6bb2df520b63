// Packed Windows programs run for real under Wine from the Library: stand-ins built now with
// MinGW that quit, exit with 3, crash and print 50 MiB. The row, what a reader hears, the status
// line and the log each say how the run went, and the log keeps to its cap.
#include "libraryfixture.h"

#include "support/eventwait.h"
#include "support/realparts.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>

namespace tolvan::test {
namespace {

// One program plays every part, chosen by the name it was copied to.
const char* const kStandIn = R"prog(
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <windows.h>

int wmain()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const wchar_t* name = std::wcsrchr(self, L'\\') ? std::wcsrchr(self, L'\\') + 1 : self;
    std::printf("stand-in %ls\n", name);
    std::fflush(stdout);
    if (std::wcsstr(name, L"Three")) {
        std::fprintf(stderr, "error: a needed file is missing\n");
        return 3;
    }
    if (std::wcsstr(name, L"Crash")) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    if (std::wcsstr(name, L"Chatty")) {
        static char line[1024];
        std::memset(line, 'x', sizeof line);
        line[sizeof line - 1] = '\n';
        for (int i = 0; i < 50 * 1024; ++i)
            std::fwrite(line, 1, sizeof line, stdout);
        std::printf("chatty end\n");
    }
    return 0;
}
)prog";

// Adds nothing to its base. The separate name makes a suite of its own, so the slow runs under
// Wine can be picked or left out with a test filter.
class RealWineRuns : public LibraryActions { };

TEST_F(RealWineRuns, EachEndIsToldInTheRowTheStatusAndTheLog)
{
    if (realWine().isEmpty())
        GTEST_SKIP() << "wine64 is not installed";
    if (QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-g++")).isEmpty())
        GTEST_SKIP() << "MinGW is not installed";
    const HeadlessWine headless;

    QString error;
    const QString built
        = buildWindowsProgram(QString::fromUtf8(kStandIn), tree().base() + QStringLiteral("/standin.exe"), &error);
    ASSERT_FALSE(built.isEmpty()) << error.toStdString();
    const QString wine = writeWineWrapper(
        tree().home() + QStringLiteral("/Library/Application Support/Highball/engines/w/engine/bin/wine"));

    struct Case {
        QString name;
        QString rowSays;
        QString status;
        QString inLog;
    };
    const Case cases[] = {
        { QStringLiteral("Fine"), QStringLiteral("Quit at "), QStringLiteral("Fine has quit"),
            QStringLiteral("stand-in Fine.exe\n") },
        { QStringLiteral("Three"), QStringLiteral("Exited with status 3 at "),
            QStringLiteral("Three exited with status 3 - see its log"),
            QStringLiteral("error: a needed file is missing\n") },
        { QStringLiteral("Crash"), QStringLiteral("Crashed at "), QStringLiteral("Crash crashed - see its log"),
            QStringLiteral("wine: Unhandled page fault") },
        { QStringLiteral("Chatty"), QStringLiteral("Quit at "), QStringLiteral("Chatty has quit"),
            QStringLiteral("\nchatty end\n") },
    };
    // One prefix for all four: setting a prefix up is what takes Wine's time.
    const QString prefix = prefixes() + QStringLiteral("/Stand-ins");
    // Packing makes the prefix folder; Wine fills it on the first run.
    QDir().mkpath(prefix);
    for (const Case& c : cases) {
        const QString bundle = packedApp(c.name + QStringLiteral(".app"));
        const QString exe = bundle + QStringLiteral("/Contents/Resources/") + c.name + QStringLiteral(".exe");
        ASSERT_TRUE(QFile::copy(built, exe));
        TestTree::writeFile(bundle + QStringLiteral("/Contents/MacOS/launcher"),
            launcherScript(prefix, wine, exe, Mode::Classic), 0755);
    }
    showLibrary();
    const QString logs = tree().home() + QStringLiteral("/Library/Application Support/TolvanPacker/logs/");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        list()->setFocus(Qt::TabFocusReason);
        list()->setCurrentIndex(indexOf(c.name));
        QTest::keyClick(list(), Qt::Key_Space);
        EXPECT_EQ(model().status(), QStringLiteral("Starting ") + c.name + QStringLiteral("..."));
        const auto said = [&] { return LibraryDelegate::runStateText(indexOf(c.name)); };
        const auto ended = [&] {
            return !said().startsWith(QStringLiteral("Starting")) && !said().startsWith(QStringLiteral("Running"));
        };
        ASSERT_TRUE(waitUntil(ended, 5 * 60 * 1000)) << said().toStdString();
        EXPECT_TRUE(said().startsWith(c.rowSays))
            << said().toStdString() << "\n"
            << TestTree::readFile(logs + c.name + QStringLiteral(".log")).right(2000).toStdString();
        EXPECT_EQ(model().status(), c.status);
        EXPECT_EQ(rowIface(c.name)->text(QAccessible::Description), said());
        EXPECT_EQ(LibraryDelegate::controlsOf(indexOf(c.name)).contains(RowControl::Log),
            c.status.endsWith(QStringLiteral("see its log")));

        const QByteArray log = TestTree::readFile(logs + c.name + QStringLiteral(".log"));
        // A Windows console program ends its lines with CR LF.
        const QString text = QString::fromUtf8(log).remove(QLatin1Char('\r'));
        EXPECT_TRUE(text.startsWith(QStringLiteral("TolvanPacker run of ") + c.name + QStringLiteral("\nTime: ")))
            << text.left(600).toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("\nWine: ") + wine + QLatin1Char('\n')));
        EXPECT_TRUE(text.contains(QStringLiteral("\nPrefix: ") + prefix + QLatin1Char('\n')));
        EXPECT_TRUE(text.contains(QStringLiteral("WINEESYNC=1")));
        EXPECT_TRUE(text.contains(c.inLog)) << text.right(600).toStdString();
        if (c.name == QLatin1String("Chatty")) {
            // 50 MiB of output leave a log of the start and the end, within its cap.
            EXPECT_LE(log.size(), 8 * 1024 * 1024 + 4096);
            EXPECT_GT(log.size(), 8 * 1024 * 1024 - 4096);
            EXPECT_TRUE(text.contains(QStringLiteral("bytes of output left out to keep this log small")));
            EXPECT_TRUE(text.contains(QStringLiteral("stand-in Chatty.exe\n")));
        }
    }

    stopRealWine(prefix);
}

// A program that waits until it is ended.
const char* const kWaiter = R"prog(
#include <cstdio>
#include <windows.h>

int wmain()
{
    std::printf("waiting\n");
    std::fflush(stdout);
    Sleep(300000);
    return 0;
}
)prog";

// Two apps of one prefix run; Stop on one asks first, naming the other. Cancel stops nothing;
// Stop ends both, and each row, reader, status and log tells of a stop, not of a failure.
TEST_F(RealWineRuns, StoppingOneOfTwoAppsOfAPrefixAsksAndStopsBoth)
{
    if (realWine().isEmpty())
        GTEST_SKIP() << "wine64 is not installed";
    if (QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-g++")).isEmpty())
        GTEST_SKIP() << "MinGW is not installed";
    const HeadlessWine headless;

    QString error;
    const QString built
        = buildWindowsProgram(QString::fromUtf8(kWaiter), tree().base() + QStringLiteral("/waiter.exe"), &error);
    ASSERT_FALSE(built.isEmpty()) << error.toStdString();
    const QString wine = writeWineWrapper(
        tree().home() + QStringLiteral("/Library/Application Support/Highball/engines/w/engine/bin/wine"));
    const QString prefix = prefixes() + QStringLiteral("/Sketchpad");
    QDir().mkpath(prefix);
    const QString first = QStringLiteral("Sketchpad - Sketchpad");
    const QString second = QStringLiteral("Sketchpad - Level Editor");
    for (const QString& name : { first, second }) {
        const QString bundle = packedApp(name + QStringLiteral(".app"));
        const QString exe = bundle + QStringLiteral("/Contents/Resources/Waiter.exe");
        ASSERT_TRUE(QFile::copy(built, exe));
        TestTree::writeFile(bundle + QStringLiteral("/Contents/MacOS/launcher"),
            launcherScript(prefix, wine, exe, Mode::Classic), 0755);
    }
    showLibrary();
    const auto said = [&](const QString& name) { return LibraryDelegate::runStateText(indexOf(name)); };
    const QString logs = tree().home() + QStringLiteral("/Library/Application Support/TolvanPacker/logs/");
    // One after the other: two Wines making one new prefix at the same moment trip over each
    // other's server folder ("chdir to /tmp/wine-…/server-…"), which is Wine's affair, not the
    // stop's that this is about.
    for (const QString& name : { first, second }) {
        list()->setFocus(Qt::TabFocusReason);
        list()->setCurrentIndex(indexOf(name));
        QTest::keyClick(list(), Qt::Key_Space);
        ASSERT_TRUE(
            waitUntil([&] { return TestTree::readFile(logs + name + QStringLiteral(".log")).contains("waiting"); },
                5 * 60 * 1000))
            << said(name).toStdString();
    }

    // Asked, and answered Cancel: both run on.
    trigger(first, QStringLiteral("Stop"));
    QPointer<QMessageBox> asked = library()->stopDialog();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->informativeText(),
        QStringLiteral("This also stops Sketchpad - Level Editor, which shares its Windows."));
    EXPECT_EQ(asked->defaultButton(), asked->button(QMessageBox::Cancel));
    asked->button(QMessageBox::Cancel)->click();
    QTest::qWait(2000);
    for (const QString& name : { first, second })
        EXPECT_TRUE(said(name).startsWith(QStringLiteral("Running since "))) << said(name).toStdString();

    // Answered Stop: both end, as stopped.
    trigger(first, QStringLiteral("Stop"));
    asked = library()->stopDialog();
    ASSERT_TRUE(asked);
    QAbstractButton* stop = nullptr;
    for (QAbstractButton* button : asked->buttons())
        if (button->text() == QStringLiteral("Stop"))
            stop = button;
    ASSERT_NE(stop, nullptr);
    stop->click();
    for (const QString& name : { first, second }) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(waitUntil([&] { return said(name).startsWith(QStringLiteral("Stopped at ")); }, 60000))
            << said(name).toStdString();
        EXPECT_FALSE(LibraryDelegate::runWentWrong(indexOf(name)));
        EXPECT_EQ(rowIface(name)->text(QAccessible::Description), said(name));
        const QStringList lines
            = QString::fromUtf8(TestTree::readFile(logs + name + QStringLiteral(".log"))).trimmed().split('\n');
        EXPECT_TRUE(lines.last().contains(QStringLiteral(": stopped by the user ("))) << lines.last().toStdString();
    }
    EXPECT_EQ(model().status(),
        QStringLiteral(
            "Stopped Sketchpad - Sketchpad, and with it Sketchpad - Level Editor, which shares its Windows"));

    stopRealWine(prefix);
}

} // namespace
} // namespace tolvan::test
