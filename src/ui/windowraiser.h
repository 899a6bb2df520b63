#pragma once

#include <QList>

#include <memory>

class QWidget;

namespace tolvan {

// Brings another program's window to the front through the window manager, as a pager or a task
// bar does. Only some displays allow that: an X11 display whose window manager follows EWMH. On
// Wayland, offscreen and macOS there is no such way, and canRaise() says so.
class WindowRaiser {
public:
    virtual ~WindowRaiser() = default;

    // Whether raise() can work now, for windows on the display of ours.
    virtual bool canRaise(const QWidget* ours) const = 0;
    // Asks the window manager to activate the top-level window of one of the processes, the
    // topmost of them where several have one; ours is the window that asks. False when none of
    // the processes has a window the window manager knows.
    virtual bool raise(const QList<qint64>& processIds, const QWidget* ours) = 0;

    // The raiser of the platform the application runs on (one that never can where there is
    // none).
    static std::unique_ptr<WindowRaiser> forThisPlatform();
    // The raiser of a display where nothing can be raised.
    static std::unique_ptr<WindowRaiser> none();
};

} // namespace tolvan
