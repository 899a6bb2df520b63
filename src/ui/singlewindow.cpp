#include "singlewindow.h"

#include "base/filelock.h"
#include "base/fsname.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// The socket is spoken to through the system's own calls: the window's first frame then waits
// for no networking shared library to be loaded.

// A socket's address; nothing when the path is too long for one.
std::optional<sockaddr_un> socketAddress(const QString& path)
{
    const QByteArray name = encodeFsName(path);
    sockaddr_un address {};
    if (name.isEmpty() || size_t(name.size()) >= sizeof address.sun_path)
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    return address;
}

// Makes a socket close on exec, never block and, where the system allows it per socket, raise
// no SIGPIPE.
bool prepareSocket(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
#ifdef SO_NOSIGPIPE
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return true;
}

// A new local stream socket, prepared; -1 when none can be made.
int newSocket()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0 && !prepareSocket(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

ssize_t sendSome(int fd, const char* data, size_t size)
{
#ifdef MSG_NOSIGNAL
    return ::send(fd, data, size, MSG_NOSIGNAL);
#else
    return ::send(fd, data, size, 0);
#endif
}

// Waits until fd is ready for events or the deadline passes; false then, or on an error.
bool waitFor(int fd, short events, const QElapsedTimer& since, int timeoutMs)
{
    for (;;) {
        const qint64 left = timeoutMs - since.elapsed();
        if (left <= 0)
            return false;
        pollfd entry { fd, events, 0 };
        const int ready = ::poll(&entry, 1, int(left));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// A start's connection to the window that listens at path.
class Peer {
public:
    enum class Reached { Yes, Nobody, Failed };

    ~Peer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    Reached connectTo(const QString& path)
    {
        const std::optional<sockaddr_un> address = socketAddress(path);
        m_fd = address ? newSocket() : -1;
        if (m_fd < 0)
            return Reached::Failed;
        QElapsedTimer since;
        since.start();
        for (;;) {
            if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0)
                return Reached::Yes;
            if (errno == ENOENT || errno == ECONNREFUSED)
                return Reached::Nobody;
            if (errno == EINPROGRESS) {
                // Finished in the background: its result is the socket's error.
                int error = 0;
                socklen_t size = sizeof error;
                if (!waitFor(m_fd, POLLOUT, since, kPeerTimeoutMs)
                    || ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    return Reached::Failed;
                if (error == 0)
                    return Reached::Yes;
                return error == ECONNREFUSED || error == ENOENT ? Reached::Nobody : Reached::Failed;
            }
            // A window whose queue of starts is full, or a signal: tried again for a while.
            if ((errno != EAGAIN && errno != EINTR) || since.hasExpired(kPeerTimeoutMs))
                return Reached::Failed;
            QThread::msleep(10);
        }
    }

    bool sendAll(const QByteArray& message)
    {
        QElapsedTimer since;
        since.start();
        qsizetype sent = 0;
        while (sent < message.size()) {
            const ssize_t n = sendSome(m_fd, message.constData() + sent, size_t(message.size() - sent));
            if (n > 0)
                sent += n;
            else if ((errno != EAGAIN && errno != EINTR) || !waitFor(m_fd, POLLOUT, since, kPeerTimeoutMs))
                return false;
        }
        return true;
    }

    // Reads until want bytes came, the window hung up (hungUp) or the wait ran out.
    QByteArray receive(qsizetype want, bool& hungUp)
    {
        QElapsedTimer since;
        since.start();
        QByteArray received;
        hungUp = false;
        char buffer[64];
        while (received.size() < want) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.append(buffer, qsizetype(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                hungUp = true;
                break;
            } else if (!waitFor(m_fd, POLLIN, since, kPeerTimeoutMs)) {
                break;
            }
        }
        return received;
    }

private:
    int m_fd = -1;
};

// One later start as the window hears it: its message is gathered as it comes, answered once
// whole, and the connection closed. Deletes itself when done.
class Caller : public QObject {
public:
    Caller(int fd, QObject* parent, std::function<void(const QStringList&)> opened)
        : QObject(parent)
        , m_fd(fd)
        , m_notifier(new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this))
        , m_opened(std::move(opened))
    {
        // A peer that never finishes is dropped, so that it cannot hold anything open.
        QTimer::singleShot(kPeerTimeoutMs, this, [this] { finish(); });
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { readSome(); });
    }
    ~Caller() override
    {
        delete m_notifier;
        ::close(m_fd);
    }

private:
    void readSome()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                m_received.append(buffer, qsizetype(n));
                if (!take())
                    return;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return;
            // Hung up before saying everything.
            finish();
            return;
        }
    }

    // Acts on what came so far; false once the connection is done with.
    bool take()
    {
        if (m_received.size() < 4)
            return true;
        const quint32 length = qFromBigEndian<quint32>(m_received.constData());
        const quint32 body = quint32(m_received.size() - 4);
        if (length > kMaxMessage || body > length) {
            finish();
            return false;
        }
        if (body < length)
            return true;
        const std::optional<QStringList> paths = decodeBody(m_received.sliced(4));
        if (paths) {
            // A few bytes into a socket nobody has written to yet: they go at once.
            (void)sendSome(m_fd, kAnswer.constData(), size_t(kAnswer.size()));
            ::shutdown(m_fd, SHUT_RDWR);
        }
        finish();
        if (paths)
            m_opened(*paths);
        return false;
    }

    void finish()
    {
        m_notifier->setEnabled(false);
        deleteLater();
    }

    int m_fd;
    QSocketNotifier* m_notifier;
    std::function<void(const QStringList&)> m_opened;
    QByteArray m_received;
};

} // namespace

SingleWindow::SingleWindow(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{
}

SingleWindow::~SingleWindow()
{
    if (m_listener >= 0) {
        // Unwatched before it is closed: the number may be another file's soon after.
        delete m_listening;
        ::close(m_listener);
        ::unlink(encodeFsName(m_socketPath).constData());
    }
}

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
        Peer peer;
        const Peer::Reached reached = peer.connectTo(m_socketPath);
        if (reached == Peer::Reached::Failed)
            return Claim::Alone;
        if (reached == Peer::Reached::Nobody)
            break;
        bool hungUp = false;
        const QByteArray answer
            = peer.sendAll(encodeMessage(paths)) ? peer.receive(kAnswer.size(), hungUp) : QByteArray();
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
    const std::optional<sockaddr_un> address = socketAddress(m_socketPath);
    const int listener = address ? newSocket() : -1;
    if (listener < 0)
        return Claim::Alone;
    const QByteArray name = encodeFsName(m_socketPath);
    ::unlink(name.constData());
    // For the user alone, whatever the folder allows.
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0
        || ::chmod(name.constData(), 0600) != 0 || ::listen(listener, 50) != 0) {
        ::close(listener);
        return Claim::Alone;
    }
    m_listener = listener;
    m_listening = new QSocketNotifier(qintptr(listener), QSocketNotifier::Read, this);
    connect(m_listening, &QSocketNotifier::activated, this, &SingleWindow::accept);
    return Claim::First;
}

void SingleWindow::accept()
{
    for (;;) {
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // The folder keeps other users out; this keeps them out even where it does not (root,
        // or permissions loosened by hand).
        const std::optional<uid_t> uid = peerUid(qintptr(fd));
        if (!uid || *uid != ::getuid() || !prepareSocket(fd)) {
            ::close(fd);
            continue;
        }
        new Caller(fd, this, [this](const QStringList& paths) { emit opened(paths); });
    }
}

} // namespace tolvan
