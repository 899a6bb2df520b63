#include "statusline.h"

#include "theme.h"

#include <QAccessible>

namespace tolvan {

StatusLine::StatusLine(const QString& status, QWidget* parent)
    : QLabel(parent), m_announcement(new QObject(this))
{
    m_announcement->setObjectName(QStringLiteral("announcement"));
    setTextFormat(Qt::PlainText);
    setText(status);
    setFont(theme::statusFont());
    theme::setTextColour(this, theme::secondaryText);
    setAlignment(Qt::AlignHCenter);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void StatusLine::setStatus(const QString& status)
{
    const QString before = text();
    if (status == before)
        return;
    setText(status);
    // The text events keep readers that watch the status bar up to date. Orca, like most
    // screen readers on this desktop, ignores text changes away from the focus but speaks a
    // notification that is shown, so the announcement is shown anew for every status.
    QAccessibleTextUpdateEvent textChanged(this, 0, before, status);
    QAccessible::updateAccessibility(&textChanged);
    QAccessibleEvent renamed(m_announcement, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
    QAccessibleEvent shown(m_announcement, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

}  // namespace tolvan
