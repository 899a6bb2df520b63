#pragma once

#include <QAccessible>
#include <QString>

// Offscreen has no accessibility bridge, so Qt drops every event unless told a reader listens.
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <vector>

namespace tolvan::test {

// One accessibility event as a platform bridge receives it.
struct Recorded {
    QAccessible::Event type;
    QObject* object;
    QAccessible::Role role;
    QString name;
    QString inserted;
    QString removed;
};

// Records every accessibility event Qt would hand to a platform bridge.
class EventRecorder {
public:
    EventRecorder()
    {
        s_current = this;
        QAccessible::installUpdateHandler(&EventRecorder::record);
        bridge()->setActive(true);
    }
    ~EventRecorder()
    {
        bridge()->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
        s_current = nullptr;
    }
    std::vector<Recorded> events;

    std::vector<Recorded> of(QAccessible::Event type) const
    {
        std::vector<Recorded> found;
        for (const Recorded& e : events) {
            if (e.type == type)
                found.push_back(e);
        }
        return found;
    }

private:
    static QPlatformAccessibility* bridge() { return QGuiApplicationPrivate::platformIntegration()->accessibility(); }
    static void record(QAccessibleEvent* event)
    {
        if (!s_current)
            return;
        QAccessibleInterface* iface = event->accessibleInterface();
        Recorded r { event->type(), iface ? iface->object() : event->object(),
            iface ? iface->role() : QAccessible::NoRole, iface ? iface->text(QAccessible::Name) : QString(), {}, {} };
        if (event->type() == QAccessible::TextUpdated) {
            auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
            r.inserted = update->textInserted();
            r.removed = update->textRemoved();
        }
        s_current->events.push_back(r);
    }
    static inline EventRecorder* s_current = nullptr;
};

} // namespace tolvan::test
