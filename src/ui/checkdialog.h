#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tolvan {

// What a check of an app's program found, one finding a line, in a window of its own, with a
// button that copies the text (to paste into a report or a forum post). Shows "Checking…" until
// setFindings() or setFailure() is called. Reachable by keyboard; Escape closes.
class CheckDialog : public QDialog {
    Q_OBJECT

public:
    explicit CheckDialog(const QString& appName, QWidget* parent = nullptr);

    void setFindings(const QStringList& lines);
    void setFailure(const QString& reason);

    QPlainTextEdit* text() const { return m_text; }
    QPushButton* copyButton() const { return m_copy; }

private:
    QString m_appName;
    QPlainTextEdit* m_text;
    QPushButton* m_copy;
};

} // namespace tolvan
