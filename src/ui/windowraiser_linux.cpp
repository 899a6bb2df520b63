#include "windowraiser.h"

#include <QGuiApplication>
#include <QWidget>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

#include <cstdlib>
#include <cstring>

namespace tolvan {

namespace {

#if QT_CONFIG(xcb)

// Through the X connection Qt already has: EWMH's client list, each client's _NET_WM_PID (which
// Wine sets on its top-level windows), and a _NET_ACTIVE_WINDOW request to the window manager.
class X11WindowRaiser final : public WindowRaiser {
public:
    explicit X11WindowRaiser(xcb_connection_t* connection)
        : m_connection(connection)
    {
    }

    bool canRaise(const QWidget* ours) const override
    {
        const xcb_window_t root = rootOf(ours);
        if (!root)
            return false;
        // A window manager that follows EWMH names a window of its own, which names itself.
        const QList<quint32> check = cardinals(root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
        if (check.size() != 1
            || cardinals(check.first(), atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW) != QList<quint32> { check })
            return false;
        const QList<quint32> supported = cardinals(root, atom("_NET_SUPPORTED"), XCB_ATOM_ATOM);
        return supported.contains(atom("_NET_ACTIVE_WINDOW")) && supported.contains(atom("_NET_CLIENT_LIST"));
    }

    bool raise(const QList<qint64>& processIds, const QWidget* ours) override
    {
        const xcb_window_t root = rootOf(ours);
        if (!root || processIds.isEmpty())
            return false;
        // Bottom to top where the window manager keeps the stacking order; the topmost of the
        // installer's windows is the page it shows now, not a box behind it.
        QList<quint32> clients = cardinals(root, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
        if (clients.isEmpty())
            clients = cardinals(root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        for (auto client = clients.crbegin(); client != clients.crend(); ++client) {
            const QList<quint32> pid = cardinals(*client, pidAtom, XCB_ATOM_CARDINAL);
            if (pid.size() != 1 || !processIds.contains(qint64(pid.first())))
                continue;
            activate(root, *client, ours);
            return true;
        }
        return false;
    }

private:
    xcb_atom_t atom(const char* name) const
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    }

    // A property of 32-bit items (windows, atoms, cardinals); empty when absent or of another type.
    QList<quint32> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const
    {
        QList<quint32> values;
        if (!window || property == XCB_ATOM_NONE)
            return values;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, 1 << 16), nullptr);
        if (reply && reply->type == type && reply->format == 32) {
            const auto* items = static_cast<const quint32*>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / 4;
            values.reserve(count);
            for (int i = 0; i < count; ++i)
                values << items[i];
        }
        std::free(reply);
        return values;
    }

    // The root window of the screen ours is on (the first screen's before ours is shown).
    xcb_window_t rootOf(const QWidget* ours) const
    {
        if (ours && ours->window()->testAttribute(Qt::WA_WState_Created)) {
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(
                m_connection, xcb_query_tree(m_connection, xcb_window_t(ours->window()->winId())), nullptr);
            const xcb_window_t root = tree ? tree->root : 0;
            std::free(tree);
            if (root)
                return root;
        }
        const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        return screens.rem ? screens.data->root : 0;
    }

    void activate(xcb_window_t root, xcb_window_t target, const QWidget* ours) const
    {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = target;
        message.type = atom("_NET_ACTIVE_WINDOW");
        // Source 2: a pager's request, on the user's behalf, which window managers grant where
        // they would refuse a program raising itself.
        message.data.data32[0] = 2;
        message.data.data32[1] = XCB_CURRENT_TIME;
        message.data.data32[2]
            = ours && ours->window()->testAttribute(Qt::WA_WState_Created) ? quint32(ours->window()->winId()) : 0;
        xcb_send_event(m_connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
            reinterpret_cast<const char*>(&message));
        xcb_flush(m_connection);
    }

    xcb_connection_t* m_connection;
};

#endif

} // namespace

std::unique_ptr<WindowRaiser> WindowRaiser::forThisPlatform()
{
#if QT_CONFIG(xcb)
    // Only where Qt itself talks to an X server: not on Wayland (whose windows of other programs
    // no client may raise), not offscreen.
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        x11 && x11->connection())
        return std::make_unique<X11WindowRaiser>(x11->connection());
#endif
    return none();
}

} // namespace tolvan
