// A file handed to the window from outside (tolvanpacker PATH, a later start, the Finder) is
// taken as a drop of it; one that cannot be opened is reported in the warning colour, and what
// was chosen before stays. The socket that keeps one window per user and display: it takes the
// paths of a later start byte for byte, answers only its own user, and a stale one is replaced.
#include "uitest.h"

#include "choosing.h"
#include "packpanel.h"
#include "singlewindow.h"
#include "theme.h"
#include "tolvanpackerapp.h"

#include "base/fsname.h"
#include "support/eventwait.h"
#include "support/realparts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtEndian>

#include <csignal>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

namespace tolvan::test {
namespace {

class OpenPathTest : public UiTest { };

TEST_F(OpenPathTest, EachKindOfPathIsTakenAsADropOrReportedAsAWarning)
{
    const QString base = tree().base();
    const QString game = TestTree::writeFile(base + QStringLiteral("/Game.exe"), "MZ");
    const QString folder = TestTree::makeDir(base + QStringLiteral("/Some Game"));
    TestTree::writeFile(folder + QStringLiteral("/Play.exe"), "MZ");
    const QString tool = desktop() + QStringLiteral("/Tool.app");
    TestTree::makeDir(tool + QStringLiteral("/Contents/Resources"));
    const QString fifo = base + QStringLiteral("/pipe.exe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    // A name that is not UTF-8 (Latin-1 "é"): a URL cannot carry it, so no drop could either.
    const QByteArray latin1 = QFile::encodeName(base) + "/Caf\xe9.exe";
    const int fd = ::open(latin1.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);

    struct Case {
        const char* what;
        QString path;
        Tab modeBefore;
        QString chosen; // exeURL's path after; empty for "as before"
        Tab modeAfter;
        QString status;
        bool warning;
    };
    const QString before = game;
    const Case cases[] = {
        { "a program, from the Library tab", game, Tab::Library, game, Tab::Dx12Metal, QStringLiteral("Ready"), false },
        { "a folder, on the Classic tab", folder + QStringLiteral("/"), Tab::Classic, folder, Tab::Classic,
            QStringLiteral("Ready"), false },
        { "a bundle is adopted", tool, Tab::Dx12Metal, {}, Tab::Library, QStringLiteral("Added Tool.app to Library!"),
            false },
        { "a missing file", base + QStringLiteral("/Nope.exe"), Tab::Dx12Metal, {}, Tab::Dx12Metal,
            QStringLiteral("Could not open Nope.exe: it does not exist"), true },
        { "a path through a file", game + QStringLiteral("/Inner.exe"), Tab::Dx12Metal, {}, Tab::Dx12Metal,
            QStringLiteral("Could not open Inner.exe: it does not exist"), true },
        { "a FIFO", fifo, Tab::Library, {}, Tab::Library,
            QStringLiteral("Could not open pipe.exe: it is neither a file nor a folder"), true },
        { "a name that is not UTF-8", decodeFsName(latin1), Tab::Dx12Metal, {}, Tab::Dx12Metal,
            QStringLiteral("Could not open ") + decodeFsName(latin1).section(QLatin1Char('/'), -1)
                + QStringLiteral(": its name is not valid UTF-8 (tolvanpack can pack it)"),
            true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Something chosen and a name typed beforehand: a failed open loses neither.
        model().setExeURL(QUrl::fromLocalFile(before));
        model().setAppName({});
        model().setStatus(QStringLiteral("Ready"));
        model().setMode(c.modeBefore);

        openPath(model(), c.path);

        const QString expectedChoice = c.chosen.isEmpty() ? before : c.chosen;
        EXPECT_EQ(model().exeURL().toLocalFile().chopped(model().exeURL().toLocalFile().endsWith(QLatin1Char('/'))),
            expectedChoice);
        EXPECT_EQ(model().mode(), c.modeAfter);
        EXPECT_EQ(model().status(), c.status);
        EXPECT_EQ(view().statusLine()->text(), c.status);
        EXPECT_EQ(view().statusLine()->isWarning(), c.warning);
        EXPECT_EQ(view().statusLine()->palette().color(QPalette::WindowText),
            c.warning ? theme::warningText : theme::secondaryText);
        EXPECT_EQ(view().currentPanel() == static_cast<QWidget*>(view().packPanel()), isPackingTab(c.modeAfter));
    }
}

TEST(WindowArguments, OnePathMadeAbsoluteKeepingItsBytesAndOptionsRefused)
{
    const QString here = QDir::currentPath();
    struct Case {
        std::vector<const char*> argv;
        QStringList paths;
        const char* error; // a part of the message; nullptr for none
    };
    const Case cases[] = {
        { { "tolvanpacker" }, {}, nullptr },
        { { "tolvanpacker", "/tmp/Setup.exe" }, { QStringLiteral("/tmp/Setup.exe") }, nullptr },
        { { "tolvanpacker", "Setup.exe" }, { here + QStringLiteral("/Setup.exe") }, nullptr },
        { { "tolvanpacker", "./sub dir/Setup.exe" }, { here + QStringLiteral("/sub dir/Setup.exe") }, nullptr },
        { { "tolvanpacker", "file:///tmp/My%20Setup.exe" }, { QStringLiteral("/tmp/My Setup.exe") }, nullptr },
        { { "tolvanpacker", "file://localhost/tmp/a.exe" }, { QStringLiteral("/tmp/a.exe") }, nullptr },
        { { "tolvanpacker", "--", "-odd.exe" }, { here + QStringLiteral("/-odd.exe") }, nullptr },
        { { "tolvanpacker", "/tmp/Caf\xe9.exe" }, { decodeFsName("/tmp/Caf\xe9.exe") }, nullptr },
        { { "tolvanpacker", "--frobnicate" }, {}, "unknown option --frobnicate" },
        { { "tolvanpacker", "/a.exe", "/b.exe" }, {}, "one PATH at most" },
        { { "tolvanpacker", "file://elsewhere/x.exe" }, {}, "not a local file" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.back());
        const TolvanPackerApp::Arguments parsed = TolvanPackerApp::parseArguments(int(c.argv.size()), c.argv.data());
        if (c.error) {
            EXPECT_TRUE(parsed.error.contains(QLatin1String(c.error))) << parsed.error.toStdString();
            continue;
        }
        EXPECT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
        EXPECT_EQ(parsed.paths, c.paths);
    }
}

TEST(SingleWindowName, EveryDisplayHasANameOfItsOwnMadeOfSafeCharacters)
{
    const QStringList displays = { QStringLiteral("x11:0"), QStringLiteral("x11:1"), QStringLiteral("x11_3a1"),
        QStringLiteral("x11localhost:10"), QStringLiteral("wayland:wayland-0"), QStringLiteral("wayland:/run/w/0"),
        QStringLiteral("mac") };
    QSet<QString> names;
    for (const QString& display : displays) {
        const QString name = SingleWindow::socketName(1000, display);
        EXPECT_TRUE(name.startsWith(QStringLiteral("window-1000-"))) << name.toStdString();
        for (const QChar c : name)
            EXPECT_TRUE(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.'))
                << name.toStdString();
        names.insert(name);
    }
    EXPECT_EQ(names.size(), displays.size());
    EXPECT_NE(SingleWindow::socketName(1000, QStringLiteral("x11:0")),
        SingleWindow::socketName(1001, QStringLiteral("x11:0")));
}

// A later start as a peer process: python3 sends message (the length prefix is added here) to
// the socket, as user uid when given (through setpriv), and prints what it got back.
struct PeerRun {
    int exitCode = -1;
    QByteArray answer;
};

PeerRun runPeer(const QString& socket, const QByteArray& body, std::optional<uid_t> uid = std::nullopt)
{
    const QString script = QStringLiteral("import socket, struct, sys\n"
                                          "body = sys.stdin.buffer.read()\n"
                                          "s = socket.socket(socket.AF_UNIX)\n"
                                          "s.settimeout(10)\n"
                                          "try:\n"
                                          "    s.connect(sys.argv[1])\n"
                                          "    s.sendall(struct.pack('>I', len(body)) + body)\n"
                                          "    answer = b''\n"
                                          "    while True:\n"
                                          "        part = s.recv(100)\n"
                                          "        if not part: break\n"
                                          "        answer += part\n"
                                          "except OSError as error:\n"
                                          "    print(error, file=sys.stderr)\n"
                                          "    sys.exit(3)\n"
                                          "sys.stdout.buffer.write(answer)\n");
    QProcess peer;
    QStringList arguments = { QStringLiteral("-c"), script, socket };
    // Debian's own Python: another user may not be able to reach a Python under root's home.
    QString program = QStringLiteral("/usr/bin/python3");
    if (uid) {
        arguments.prepend(program);
        arguments.prepend(QStringLiteral("--clear-groups"));
        arguments.prepend(QStringLiteral("--regid=%1").arg(*uid));
        arguments.prepend(QStringLiteral("--reuid=%1").arg(*uid));
        program = QStringLiteral("setpriv");
    }
    peer.start(program, arguments);
    peer.write(body);
    peer.closeWriteChannel();
    // The window answers from this thread's event loop, so the loop runs while the peer waits.
    waitUntil([&peer] { return peer.state() == QProcess::NotRunning; }, 20000);
    PeerRun run;
    run.exitCode = peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -1;
    run.answer = peer.readAllStandardOutput();
    return run;
}

class SingleWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable())
            GTEST_SKIP() << "python3 is missing (scripts/deps.sh test)";
    }
    // Under a runtime folder that exists, as the user's always does.
    QString socket() const
    {
        TestTree::makeDir(m_tree.base() + QStringLiteral("/run"));
        return m_tree.base() + QStringLiteral("/run/tolvanpacker/window-test");
    }
    TestTree m_tree;
};

TEST_F(SingleWindowTest, ALaterStartHandsOverEveryByteOfItsPathsAndIsAnswered)
{
    SingleWindow window(socket());
    ASSERT_EQ(window.claim({}), SingleWindow::Claim::First);
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(m_tree.base() + QStringLiteral("/run/tolvanpacker")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    QSignalSpy opened(&window, &SingleWindow::opened);

    const QByteArray odd = "/tmp/line\nbreak \"quoted\" %s = \xff\xfe.exe";
    const PeerRun run = runPeer(socket(), QByteArray("tolvanpacker open 1\n/tmp/Setup.exe\0", 35) + odd + '\0');
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.answer, QByteArray("ok\n"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.at(0).at(0).toStringList(), (QStringList { QStringLiteral("/tmp/Setup.exe"), decodeFsName(odd) }));

    // A start without a path still reaches the window, which comes to the front.
    EXPECT_EQ(runPeer(socket(), "tolvanpacker open 1\n").answer, QByteArray("ok\n"));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened.at(1).at(0).toStringList().isEmpty());

    // Anything else is cut off unanswered.
    for (const QByteArray& bad :
        { QByteArray("hello\n/tmp/x.exe\0", 17), QByteArray("tolvanpacker open 1\n/no/end") }) {
        SCOPED_TRACE(bad.constData());
        EXPECT_TRUE(runPeer(socket(), bad).answer.isEmpty());
    }
    EXPECT_EQ(opened.size(), 2);
}

TEST_F(SingleWindowTest, AnotherUserIsNotAnsweredEvenWhereThePermissionsLetItIn)
{
    if (::getuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "needs root and setpriv to act as another user";
    SingleWindow window(socket());
    ASSERT_EQ(window.claim({}), SingleWindow::Claim::First);
    QSignalSpy opened(&window, &SingleWindow::opened);
    const QByteArray message("tolvanpacker open 1\n/tmp/Evil.exe\0", 34);

    // As the folder is, the other user does not even get to the socket.
    PeerRun run = runPeer(socket(), message, 65534);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(run.answer.isEmpty());

    // Opened up by hand, the socket is reached, and the window still refuses the stranger.
    for (const QString& path : { m_tree.base(), m_tree.base() + QStringLiteral("/run"),
             m_tree.base() + QStringLiteral("/run/tolvanpacker"), socket() })
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);
    run = runPeer(socket(), message, 65534);
    EXPECT_TRUE(run.answer.isEmpty());
    EXPECT_EQ(opened.size(), 0);
}

TEST_F(SingleWindowTest, AStaleSocketIsReplacedAndAFolderNotOursIsNeverUsed)
{
    // The socket of a window that was killed: a file nobody listens on.
    TestTree::makeDir(m_tree.base() + QStringLiteral("/run/tolvanpacker"));
    ASSERT_EQ(runProgram(QStringLiteral("/usr/bin/python3"),
                  { QStringLiteral("-c"),
                      QStringLiteral("import socket, sys\ns = socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\n"),
                      socket() }),
        0);
    ASSERT_TRUE(QFileInfo::exists(socket()));
    {
        SingleWindow window(socket());
        EXPECT_EQ(window.claim({}), SingleWindow::Claim::First);
        QSignalSpy opened(&window, &SingleWindow::opened);
        EXPECT_EQ(runPeer(socket(), "tolvanpacker open 1\n").answer, QByteArray("ok\n"));
        EXPECT_EQ(opened.size(), 1);
    }

    // A folder that is a link, or that another user owns, could let someone else listen in the
    // window's place: the window then shares nothing.
    TestTree other;
    const QString elsewhere = TestTree::makeDir(other.base() + QStringLiteral("/elsewhere"));
    const QString linked = other.base() + QStringLiteral("/run");
    TestTree::makeDir(linked);
    ASSERT_TRUE(QFile::link(elsewhere, linked + QStringLiteral("/tolvanpacker")));
    EXPECT_EQ(SingleWindow(linked + QStringLiteral("/tolvanpacker/window-test")).claim({}), SingleWindow::Claim::Alone);
    if (::getuid() == 0) {
        const QString foreign = TestTree::makeDir(other.base() + QStringLiteral("/run2/tolvanpacker"));
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        EXPECT_EQ(SingleWindow(foreign + QStringLiteral("/window-test")).claim({}), SingleWindow::Claim::Alone);
    }
}

// The window at the socket, played by python3 in each way a start meets one: it answers, it
// takes the message and never answers (hung), or it hangs up on the first start and goes (a
// window closing). What each connection sent is written to a file, one line of hex each.
TEST_F(SingleWindowTest, ALaterStartHandsOverToAWindowThatAnswersAndOpensItsOwnBesideOneThatDoesNot)
{
    TestTree::makeDir(m_tree.base() + QStringLiteral("/run/tolvanpacker"));
    const QString received = m_tree.base() + QStringLiteral("/received");
    const QString script
        = QStringLiteral("import os, socket, sys\n"
                         "path, how, out = sys.argv[1:4]\n"
                         "server = socket.socket(socket.AF_UNIX)\n"
                         "server.bind(path)\n"
                         "server.listen(5)\n"
                         "print('listening', flush=True)\n"
                         "while True:\n"
                         "    peer, _ = server.accept()\n"
                         "    peer.settimeout(10)\n"
                         "    data = b''\n"
                         "    while len(data) < 4 or len(data) < 4 + int.from_bytes(data[:4], 'big'):\n"
                         "        part = peer.recv(4096)\n"
                         "        if not part: break\n"
                         "        data += part\n"
                         "    with open(out, 'a') as f: f.write(data.hex() + '\\n')\n"
                         "    if how == 'answer':\n"
                         "        peer.sendall(b'ok\\n')\n"
                         "        peer.close()\n"
                         "    elif how == 'hang-up-and-go':\n"
                         "        peer.close()\n"
                         "        server.close()\n"
                         "        os.unlink(path)\n"
                         "        break\n"
                         "    else:\n"
                         "        kept = peer\n");
    const QStringList paths { QStringLiteral("/tmp/Setup.exe"), decodeFsName("/tmp/odd \xff\n name.exe") };
    QByteArray body = "tolvanpacker open 1\n";
    for (const QString& path : paths)
        body += encodeFsName(path) + '\0';
    QByteArray message(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), message.data());
    message += body;

    struct Case {
        const char* how;
        SingleWindow::Claim claim;
    };
    for (const Case& c : { Case { "answer", SingleWindow::Claim::HandedOver },
             Case { "silent", SingleWindow::Claim::Alone }, Case { "hang-up-and-go", SingleWindow::Claim::First } }) {
        SCOPED_TRACE(c.how);
        QFile::remove(received);
        QFile::remove(socket());
        QProcess window;
        window.start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral("-c"), script, socket(), QString::fromLatin1(c.how), received });
        ASSERT_TRUE(window.waitForReadyRead(10000));
        QElapsedTimer took;
        took.start();
        SingleWindow start(socket());
        EXPECT_EQ(start.claim(paths), c.claim);
        // A window that says nothing is waited for a few seconds, not for ever.
        EXPECT_LT(took.elapsed(), 9000);
        window.kill();
        window.waitForFinished(10000);
        QFile file(received);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> sent = file.readAll().trimmed().split('\n');
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(QByteArray::fromHex(sent.first()), message);
        if (c.claim == SingleWindow::Claim::First) {
            // The start listens in the place of the window that went.
            QSignalSpy opened(&start, &SingleWindow::opened);
            EXPECT_EQ(runPeer(socket(), "tolvanpacker open 1\n").answer, QByteArray("ok\n"));
            EXPECT_EQ(opened.size(), 1);
        }
    }
    // The window that listened is gone with its socket.
    EXPECT_FALSE(QFileInfo::exists(socket()));
}

TEST_F(SingleWindowTest, TwoStartsAtOnceTakeTurnsAndAKilledOneHoldsNothing)
{
    TestTree::makeDir(m_tree.base() + QStringLiteral("/run/tolvanpacker"));
    const QString lock = socket() + QStringLiteral(".lock");
    // Another start in the middle of its claim: it holds the lock as a start does, for a moment.
    const auto holder = [&lock](const QString& seconds) {
        auto* process = new QProcess;
        process->start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral("-c"),
                QStringLiteral("import fcntl, os, sys, time\n"
                               "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)\n"
                               "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                               "print('held', flush=True)\n"
                               "time.sleep(float(sys.argv[2]))\n"),
                lock, seconds });
        EXPECT_TRUE(process->waitForReadyRead(10000));
        return std::unique_ptr<QProcess>(process);
    };

    {
        // This start waits for the other to finish, then finds nobody listening and listens.
        const std::unique_ptr<QProcess> other = holder(QStringLiteral("0.4"));
        QElapsedTimer waited;
        waited.start();
        SingleWindow window(socket());
        EXPECT_EQ(window.claim({}), SingleWindow::Claim::First);
        EXPECT_GE(waited.elapsed(), 250);
        other->waitForFinished(10000);
    }
    {
        // A start killed while it held the lock: the next one is not kept waiting.
        const std::unique_ptr<QProcess> killed = holder(QStringLiteral("60"));
        ::kill(pid_t(killed->processId()), SIGKILL);
        killed->waitForFinished(10000);
        QElapsedTimer waited;
        waited.start();
        SingleWindow window(socket());
        EXPECT_EQ(window.claim({}), SingleWindow::Claim::First);
        EXPECT_LT(waited.elapsed(), 5000);
        QSignalSpy opened(&window, &SingleWindow::opened);
        EXPECT_EQ(runPeer(socket(), "tolvanpacker open 1\n").answer, QByteArray("ok\n"));
        EXPECT_EQ(opened.size(), 1);
    }
    // What lies at the lock's name must be a plain file of ours: a FIFO there does not hang the start.
    QFile::remove(lock);
    ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
    EXPECT_EQ(SingleWindow(socket()).claim({}), SingleWindow::Claim::Alone);
}

} // namespace
} // namespace tolvan::test
