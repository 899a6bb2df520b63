#pragma once

#include "library/appremoval.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace tolvan {

// Asks before a packed app is removed, naming what goes: the bundle, and, when the box is ticked,
// its Wine prefix with everything installed in it; when the prefix cannot go, it says why it is
// kept. Cancel is the default button, so Return alone removes nothing. Accepting it leaves the
// choice in plan().
class RemoveDialog : public QDialog {
    Q_OBJECT

public:
    // plan is what removal with the prefix would take (planRemoval with withPrefix set);
    // running says that a run of the app started here still runs, which the dialog points out.
    explicit RemoveDialog(RemovalPlan plan, bool running = false, QWidget* parent = nullptr);

    // The plan as the user left it: without the prefix unless the box is ticked.
    RemovalPlan plan() const;

    QCheckBox* prefixBox() const { return m_prefixBox; }
    QPushButton* removeButton() const { return m_remove; }
    QPushButton* cancelButton() const { return m_cancel; }
    // The text that names what goes.
    QString message() const;

private:
    void fitToContent();

    RemovalPlan m_plan;
    QLabel* m_text;
    QCheckBox* m_prefixBox;
    QLabel* m_kept;
    QLabel* m_running = nullptr;
    QPushButton* m_remove;
    QPushButton* m_cancel;
};

} // namespace tolvan
