#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

class QSocketNotifier;

namespace tolvan {

// One window per user and display. The first start listens on a local socket named after the
// user and the display, in a folder of the runtime directory that only the user can enter; a
// later start on the same display hands its files to that window instead of opening another and
// exits. The server answers only peers of its own user, whatever the socket's permissions.
class SingleWindow : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        HandedOver, // a window of this user and display took the files; this start is done
        First, // no window ran: this one listens now, and opened() tells of later starts
        Alone, // no window can be shared here (no display to name, a folder not ours, a window
               // that does not answer): this start opens a window of its own, unreachable
    };

    // socketPath: where the window of this user and display listens (see socketPathFor).
    explicit SingleWindow(QString socketPath, QObject* parent = nullptr);
    ~SingleWindow() override;

    // Hands paths (absolute) to the window already listening, or becomes that window. Blocks for
    // at most a few seconds when a window is there but slow to answer.
    Claim claim(const QStringList& paths);

    // The socket of the user's window on the display Qt opened (after QApplication is made):
    // X11 by DISPLAY without its screen number, Wayland by WAYLAND_DISPLAY, the Mac by the
    // user alone. Nothing on platforms without a display to share (offscreen, minimal).
    // runtimeDir: the user's runtime directory.
    static std::optional<QString> socketPathFor(const QString& runtimeDir);

    // The socket name for a display: characters a file name may not hold well are written as
    // "_" and two hex digits, so two displays never share a name.
    static QString socketName(uid_t uid, const QString& display);

signals:
    // A later start handed these paths (none when it was started without one); the window
    // should come to the front.
    void opened(const QStringList& paths);

private:
    void accept();

    QString m_socketPath;
    // The socket listened on once this start is the window; -1 before.
    int m_listener = -1;
    QSocketNotifier* m_listening = nullptr;
};

// The user id of the process at the other end of a connected local socket; nothing when the
// system cannot tell.
std::optional<uid_t> peerUid(qintptr socket);

} // namespace tolvan
