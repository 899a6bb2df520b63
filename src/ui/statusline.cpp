#include "statusline.h"

#include "theme.h"

#include <QAccessible>
#include <QVariant>

namespace tolvan {

namespace {

const char* const announcedTextProperty = "tolvanAnnouncedText";

// Statuses can follow each other within milliseconds ("Starting Game..." then "Game is
// running"); readers fetch an announcement's text some time after its event, so the last few
// stay readable with their own text.
constexpr qsizetype kKeptAnnouncements = 4;

} // namespace

StatusLine::StatusLine(const QString& status, QWidget* parent, Role role)
    : QLabel(parent)
    , m_role(role)
{
    addAnnouncement(status);
    setTextFormat(Qt::PlainText);
    setText(status);
    setFont(theme::statusFont());
    theme::setTextColour(this, theme::secondaryText);
    setAlignment(Qt::AlignHCenter);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

QString StatusLine::announcedText(const QObject* announcement)
{
    return announcement ? announcement->property(announcedTextProperty).toString() : QString();
}

QObject* StatusLine::addAnnouncement(const QString& status)
{
    auto* announcement = new QObject(this);
    announcement->setObjectName(QStringLiteral("announcement"));
    announcement->setProperty(announcedTextProperty, status);
    m_announcements.append(announcement);
    return announcement;
}

void StatusLine::setWarning(bool warning)
{
    if (warning == m_warning)
        return;
    m_warning = warning;
    theme::setTextColour(this, warning ? theme::warningText : theme::secondaryText);
}

void StatusLine::setStatus(const QString& status)
{
    const QString before = text();
    if (status == before)
        return;
    setText(status);
    // The text events keep readers that watch the status bar up to date. Orca, like most
    // screen readers on this desktop, ignores text changes away from the focus but speaks a
    // notification that is shown, so every status is shown as a notification of its own.
    QAccessibleTextUpdateEvent textChanged(this, 0, before, status);
    QAccessible::updateAccessibility(&textChanged);
    if (m_announcements.size() >= kKeptAnnouncements) {
        QObject* oldest = m_announcements.takeFirst();
        QAccessibleEvent gone(oldest, QAccessible::ObjectDestroyed);
        QAccessible::updateAccessibility(&gone);
        delete oldest;
    }
    QObject* announcement = addAnnouncement(status);
    QAccessibleEvent created(announcement, QAccessible::ObjectCreated);
    QAccessible::updateAccessibility(&created);
    QAccessibleEvent shown(announcement, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

} // namespace tolvan
