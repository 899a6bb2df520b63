#pragma once

#include "core/installing.h"

#include <QList>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tolvan {

class PackerModel;

// What an install found, before anything is packed: one row for each program, the main one
// chosen by a radio button (the app named for the install starts it), any other ticked for an
// app of its own, each app's name editable. Pack hands the answer to the model; Cancel packs
// nothing and keeps the prefix.
class InstallChoice : public QWidget {
    Q_OBJECT

public:
    explicit InstallChoice(PackerModel* model, QWidget* parent = nullptr);

    // Shows the rows of choice, the main one preselected, with the default names.
    void present(const Installing::Choice& choice);

    QList<QRadioButton*> mainButtons() const { return m_mains; }
    QList<QCheckBox*> appBoxes() const { return m_apps; }
    QList<QLineEdit*> nameFields() const { return m_names; }
    QPushButton* packButton() const { return m_pack; }
    QPushButton* cancelButton() const { return m_cancel; }
    // Why the answer was refused (a name left empty or given twice); hidden otherwise.
    QLabel* problemLabel() const { return m_problem; }

signals:
    // The choice was answered (packed or cancelled) and the widget hid itself.
    void answered();

private:
    void clearRows();
    void followMain();
    void packChosen();

    PackerModel* m_model;
    Installing::Choice m_choice;
    QLabel* m_heading;
    QGridLayout* m_rows;
    QButtonGroup* m_mainGroup;
    QList<QRadioButton*> m_mains;
    QList<QCheckBox*> m_apps;
    QList<QLineEdit*> m_names;
    QList<QLabel*> m_places;
    QList<bool> m_nameEdited;
    int m_main = -1; // the row that is main now
    QLabel* m_problem;
    QPushButton* m_pack;
    QPushButton* m_cancel;
};

} // namespace tolvan
