#pragma once

#include "base/result.h"
#include "library/prefixprograms.h"

#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace tolvan {

// Add Launcher: which program of an app's prefix gets an app of its own, and its name. A program
// that has an app already is marked so, and choosing it asks before a second one is made.
class AddLauncherDialog : public QDialog {
    Q_OBJECT

public:
    // appsOf holds, for each of programs, the names of the apps that start it already, and
    // suggestedNames the name each one's app gets unless the user types another. nameRefusal says
    // why a name cannot be taken (another app has it); the dialog stays open until one can.
    using NameRefusal = std::function<std::optional<Failure>(const QString& name)>;
    AddLauncherDialog(const QString& appName, const QList<PrefixProgram>& programs, const QList<QStringList>& appsOf,
        const QStringList& suggestedNames, NameRefusal nameRefusal, QWidget* parent = nullptr);

    QComboBox* programBox() const { return m_programs; }
    QLineEdit* nameField() const { return m_name; }
    QDialogButtonBox* buttons() const { return m_buttons; }
    // The question before a second app for one program, while it is open.
    QMessageBox* secondAppQuestion() const { return m_question; }
    // Why the name typed cannot be taken, while it is shown.
    QLabel* nameProblem() const { return m_nameProblem; }

signals:
    // The user chose programs[index], to be packed under name.
    void chosen(int index, const QString& name);

private:
    void followProgram();
    void tryAccept();

    // Says why the name cannot be taken and keeps the dialog open; whether it could.
    bool nameTaken();

    QList<PrefixProgram> m_list;
    QList<QStringList> m_appsOf;
    QStringList m_suggested;
    NameRefusal m_nameRefusal;
    QLabel* m_nameProblem;
    QComboBox* m_programs;
    QLineEdit* m_name;
    QDialogButtonBox* m_buttons;
    bool m_nameEdited = false;
    QPointer<QMessageBox> m_question;
};

} // namespace tolvan
