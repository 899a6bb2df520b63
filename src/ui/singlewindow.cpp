#include "singlewindow.h"

#include "base/filelock.h"
#include "base/fsname.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tolvan {

namespace {

// What a later start sends: the magic line, then each path's bytes followed by a NUL (a NUL is
// the one byte no path holds), all behind the length of the rest as 4 bytes, big-endian.
const QByteArray kMagic = QByteArrayLiteral("tolvanpacker open 1\n");
const QByteArray kAnswer = QByteArrayLiteral("ok\n");
// Far more than any list of paths a desktop hands over; a peer sending more is cut off.
constexpr quint32 kMaxMessage = 1u << 20;
// How long the window waits for a peer to say everything, and a later start for the answer.
constexpr int kPeerTimeoutMs = 5000;
constexpr int kLockTimeoutMs = 10000;

QByteArray encodeMessage(const QStringList& paths)
{
    QByteArray body = kMagic;
    for (const QString& path : paths)
        body += encodeFsName(path) + '\0';
    QByteArray message(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), message.data());
    return message + body;
}

// The paths of a whole message body; nothing when it is not one.
std::optional<QStringList> decodeBody(const QByteArray& body)
{
    if (!body.startsWith(kMagic))
        return std::nullopt;
    QStringList paths;
    qsizetype at = kMagic.size();
    while (at < body.size()) {
        const qsizetype end = body.indexOf('\0', at);
        if (end < 0)
            return std::nullopt;
        if (end > at)
            paths << decodeFsName(QByteArrayView(body).sliced(at, end - at));
        at = end + 1;
    }
    return paths;
}

// The folder the socket lies in: made for the user alone, and refused when someone else owns it
// or it is a link (a planted folder would let another user listen in our place).
bool ownPrivateFolder(const QString& folder)
{
    const QByteArray path = encodeFsName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info { };
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

// The lock at path, made for the user alone when missing; not held when another start keeps it
// beyond timeoutMs or it cannot be made (a link planted there is not followed).
FileLock takeLock(const QString& path, int timeoutMs)
{
    const QByteArray name = encodeFsName(path);
    const int made = ::open(name.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (made < 0)
        return FileLock();
    ::close(made);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        FileLock lock = FileLock::tryTake(path);
        if (lock.isHeld() || waited.hasExpired(timeoutMs))
            return lock;
        QThread::msleep(10);
    }
}

QString folderOf(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

} // namespace

SingleWindow::SingleWindow(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{
}

SingleWindow::~SingleWindow() = default;

QString SingleWindow::socketName(uid_t uid, const QString& display)
{
    QString name = QStringLiteral("window-%1-").arg(uid);
    for (const char c : display.toUtf8()) {
        const bool plain
            = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (plain)
            name += QLatin1Char(c);
        else
            name += QStringLiteral("_%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
    }
    return name;
}

std::optional<QString> SingleWindow::socketPathFor(const QString& runtimeDir)
{
    if (runtimeDir.isEmpty())
        return std::nullopt;
    const QString platform = QGuiApplication::platformName();
    QString display;
    if (platform == QLatin1String("xcb")) {
        display = qEnvironmentVariable("DISPLAY");
        if (display.isEmpty())
            return std::nullopt;
        // ":0" and ":0.0" are one display; the screen after the dot is only where a window goes.
        const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
        const qsizetype dot = display.indexOf(QLatin1Char('.'), colon + 1);
        if (colon >= 0 && dot > colon)
            display.truncate(dot);
        display.prepend(QStringLiteral("x11"));
    } else if (platform.startsWith(QLatin1String("wayland"))) {
        display = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
        display.prepend(QStringLiteral("wayland:"));
    } else if (platform == QLatin1String("cocoa")) {
        display = QStringLiteral("mac");
    } else {
        return std::nullopt;
    }
    return runtimeDir + QStringLiteral("/tolvanpacker/") + socketName(::getuid(), display);
}

SingleWindow::Claim SingleWindow::claim(const QStringList& paths)
{
    if (!ownPrivateFolder(folderOf(m_socketPath)))
        return Claim::Alone;
    // Two starts at once must not both find nobody and both listen; the lock lets one finish
    // first. The kernel drops it when its holder ends in any way, so a start that was killed
    // leaves nothing to wait for. An flock() costs no write to the disk, where a lock file with
    // its owner's pid in it is synced first: tens of milliseconds before the window on a busy disk.
    const FileLock lock = takeLock(m_socketPath + QStringLiteral(".lock"), kLockTimeoutMs);
    if (!lock.isHeld())
        return Claim::Alone;

    // A window that is closing may still accept and then hang up without an answer; once it is
    // gone its socket is too, so the start asks again a few times before giving up on it.
    for (int attempt = 0;; ++attempt) {
        QLocalSocket peer;
        peer.connectToServer(m_socketPath);
        if (!peer.waitForConnected(kPeerTimeoutMs)) {
            if (peer.error() != QLocalSocket::ServerNotFoundError
                && peer.error() != QLocalSocket::ConnectionRefusedError)
                return Claim::Alone;
            break;
        }
        peer.write(encodeMessage(paths));
        QByteArray answer;
        while (answer.size() < kAnswer.size() && peer.waitForReadyRead(kPeerTimeoutMs))
            answer += peer.readAll();
        const bool hungUp = peer.state() == QLocalSocket::UnconnectedState;
        peer.abort();
        if (answer.startsWith(kAnswer))
            return Claim::HandedOver;
        if (!hungUp || attempt == 2) {
            // A window is there but does not answer (hung): do not take its socket away from
            // it; open a window of this start's own instead.
            std::fputs("tolvanpacker: the window already open does not answer; opening another\n", stderr);
            return Claim::Alone;
        }
        QThread::msleep(200);
    }

    // Nobody listens: what lies there is the socket of a window that was killed.
    QLocalServer::removeServer(m_socketPath);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath))
        return Claim::Alone;
    connect(server.get(), &QLocalServer::newConnection, this, &SingleWindow::accept);
    m_server = std::move(server);
    return Claim::First;
}

void SingleWindow::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // The folder keeps other users out; this keeps them out even where it does not (root,
        // or permissions loosened by hand).
        const std::optional<uid_t> uid = peerUid(socket->socketDescriptor());
        if (!uid || *uid != ::getuid()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A peer that never finishes is dropped, so that it cannot hold anything open.
        auto* timeout = new QTimer(socket);
        timeout->setSingleShot(true);
        connect(timeout, &QTimer::timeout, socket, [socket] { socket->abort(); });
        timeout->start(kPeerTimeoutMs);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QByteArray buffer = socket->property("tolvanReceived").toByteArray() + socket->readAll();
            if (buffer.size() < 4) {
                socket->setProperty("tolvanReceived", buffer);
                return;
            }
            const quint32 length = qFromBigEndian<quint32>(buffer.constData());
            if (length > kMaxMessage || quint32(buffer.size() - 4) > length) {
                socket->abort();
                return;
            }
            if (quint32(buffer.size() - 4) < length) {
                socket->setProperty("tolvanReceived", buffer);
                return;
            }
            socket->setProperty("tolvanReceived", QByteArray());
            const std::optional<QStringList> paths = decodeBody(buffer.sliced(4));
            if (!paths) {
                socket->abort();
                return;
            }
            socket->write(kAnswer);
            socket->flush();
            socket->disconnectFromServer();
            emit opened(*paths);
        });
    }
}

} // namespace tolvan
