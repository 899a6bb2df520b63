#pragma once

#include <QLabel>

namespace tolvan {

// The one-line status at the foot of the window. It looks like a plain gray label; to screen
// readers it is a status bar whose text can be read at any time, and each new status is also
// announced once, as a notification inside it, without taking the focus from where the user is.
class StatusLine : public QLabel {
    Q_OBJECT

public:
    explicit StatusLine(const QString& status, QWidget* parent = nullptr);

    // Shows status verbatim. A text different from the one shown is announced; the same text
    // again is not, so nothing is said twice.
    void setStatus(const QString& status);

    // What screen readers see as the announcement of the latest status (a child of this line).
    QObject* announcement() const { return m_announcement; }

private:
    QObject* m_announcement;
};

}  // namespace tolvan
