#pragma once

#include "library/prefixprograms.h"

#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

class QComboBox;
class QDialogButtonBox;
class QLineEdit;

namespace tolvan {

// Add Launcher: which program of an app's prefix gets an app of its own, and its name. A program
// that has an app already is marked so, and choosing it asks before a second one is made.
class AddLauncherDialog : public QDialog {
    Q_OBJECT

public:
    // appsOf holds, for each of programs, the names of the apps that start it already.
    AddLauncherDialog(const QString& appName, const QList<PrefixProgram>& programs, const QList<QStringList>& appsOf,
        QWidget* parent = nullptr);

    QComboBox* programBox() const { return m_programs; }
    QLineEdit* nameField() const { return m_name; }
    QDialogButtonBox* buttons() const { return m_buttons; }
    // The question before a second app for one program, while it is open.
    QMessageBox* secondAppQuestion() const { return m_question; }

signals:
    // The user chose programs[index], to be packed under name.
    void chosen(int index, const QString& name);

private:
    void followProgram();
    void tryAccept();

    QString m_appName;
    QList<PrefixProgram> m_list;
    QList<QStringList> m_appsOf;
    QComboBox* m_programs;
    QLineEdit* m_name;
    QDialogButtonBox* m_buttons;
    bool m_nameEdited = false;
    QPointer<QMessageBox> m_question;
};

} // namespace tolvan
