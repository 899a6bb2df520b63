#pragma once

#include <QLabel>
#include <QList>

namespace tolvan {

// The one-line status at the foot of the window. It looks like a plain gray label; to screen
// readers it is a status bar whose text can be read at any time, and each new status is also
// announced once, as a notification inside it, without taking the focus from where the user is.
class StatusLine : public QLabel {
    Q_OBJECT

public:
    // A line is the window's status bar, or a label that says in the same way what goes on in
    // one part of the window (what to do while an install runs), named by its accessible name.
    enum class Role { StatusBar, Label };
    explicit StatusLine(const QString& status, QWidget* parent = nullptr, Role role = Role::StatusBar);
    Role role() const { return m_role; }

    // Shows status verbatim. A text different from the one shown is announced; the same text
    // again is not, so nothing is said twice.
    void setStatus(const QString& status);

    // Whether the status says something went wrong: then it is drawn in the warning colour, so
    // that it does not read like news.
    void setWarning(bool warning);
    bool isWarning() const { return m_warning; }

    // What screen readers see as the announcements of the latest statuses (children of this
    // line), oldest first; the last is the one of the status shown. Each keeps the text it
    // announced: a reader asks for it after the event, when the status may have moved on.
    const QList<QObject*>& announcements() const { return m_announcements; }
    QObject* announcement() const { return m_announcements.constLast(); }
    static QString announcedText(const QObject* announcement);

private:
    QObject* addAnnouncement(const QString& status);

    QList<QObject*> m_announcements;
    bool m_warning = false;
    Role m_role;
};

} // namespace tolvan
