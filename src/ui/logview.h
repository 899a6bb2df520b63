#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace tolvan {

// The log of an app's last run, read-only, in a window of its own: shown in the window rather
// than handed to the desktop, so it works wherever the window does. "Open in Editor" hands the
// file to the desktop's text viewer as well. Selectable and reachable by keyboard; Escape closes.
class LogView : public QDialog {
    Q_OBJECT

public:
    // Reads the log at path now (it is capped when written, and at most kMaxShown is read).
    LogView(const QString& appName, const QString& path, QWidget* parent = nullptr);

    QPlainTextEdit* text() const { return m_text; }
    QPushButton* openButton() const { return m_open; }
    QPushButton* closeButton() const { return m_close; }

    static constexpr qint64 kMaxShown = 16 << 20;

private:
    QString m_path;
    QPlainTextEdit* m_text;
    QPushButton* m_open;
    QPushButton* m_close;
};

} // namespace tolvan
