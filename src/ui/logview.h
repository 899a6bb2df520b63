#pragma once

#include "base/result.h"

#include <QByteArray>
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
    // Shows text, the log at path as the Library read it (or why it could not); "Open in
    // Editor" hands path to the desktop.
    LogView(const QString& appName, const QString& path, const Result<QByteArray>& text, QWidget* parent = nullptr);

    QPlainTextEdit* text() const { return m_text; }
    QPushButton* openButton() const { return m_open; }
    QPushButton* closeButton() const { return m_close; }

private:
    QString m_path;
    QPlainTextEdit* m_text;
    QPushButton* m_open;
    QPushButton* m_close;
};

} // namespace tolvan
