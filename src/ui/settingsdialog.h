#pragma once

#include "library/appsettingsstore.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace tolvan {

class PackerModel;

// The settings of one packed app: the program's arguments (one a line), its variables (NAME=VALUE
// one a line), DLL overrides, the Wine, the Windows version and the virtual desktop. Each field
// shows the app's current value, has a Default button beside it, and an error under it while its
// value cannot be used (Save is then off). The launcher's settings are read at once; the
// prefix's (which need Wine) arrive a moment later, their fields off until then. Save hands
// only what was changed to the model, which applies it off the window's thread; the dialog
// closes when that has worked and otherwise says why and stays.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    SettingsDialog(PackerModel* model, QString bundlePath, AppSettings current, QWidget* parent = nullptr);

    // One field's parts, for tests and for the reader's sake the same way for each.
    struct Field {
        QWidget* editor = nullptr;
        QPushButton* reset = nullptr;
        QLabel* error = nullptr;
    };
    const Field& arguments() const { return m_fields[0]; }
    const Field& environment() const { return m_fields[1]; }
    const Field& dllOverrides() const { return m_fields[2]; }
    const Field& wine() const { return m_fields[3]; }
    const Field& windowsVersion() const { return m_fields[4]; }
    const Field& virtualDesktop() const { return m_fields[5]; }
    QCheckBox* desktopBox() const { return m_desktopBox; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* outcome() const { return m_outcome; }
    // Whether the prefix's settings have been read (or could not be).
    bool prefixRead() const { return m_prefixRead; }

    // What Save would ask for, when every field can be used.
    Result<SettingsChange> change() const;

private:
    void addLauncherFields();
    void addPrefixFields();
    void addButtons(QVBoxLayout* layout);
    void connectFields();
    // Parts of change(): the errors of the last check taken away; one field's error shown, the
    // first error kept in first; the launcher's and the prefix's part of the change.
    void clearErrors() const;
    void showError(const Field& field, const Failure& why, std::optional<Failure>& first) const;
    void changeOfLauncher(SettingsChange& change, std::optional<Failure>& first) const;
    void changeOfPrefix(SettingsChange& change, std::optional<Failure>& first) const;
    void addField(int index, const QString& label, QWidget* editor, const QString& help);
    void showPrefix(const Result<AppSettings>& read);
    void check();
    void save();

    PackerModel* m_model;
    QString m_bundlePath;
    AppSettings m_current;
    std::optional<QString> m_foundWine;
    Field m_fields[6];
    QPlainTextEdit* m_arguments;
    QPlainTextEdit* m_environment;
    QLineEdit* m_dllOverrides;
    QComboBox* m_wine;
    QComboBox* m_windowsVersion;
    QCheckBox* m_desktopBox;
    QLineEdit* m_desktopSize;
    QLabel* m_outcome;
    QPushButton* m_save;
    QPushButton* m_cancel;
    bool m_prefixRead = false;
    bool m_saving = false;
};

} // namespace tolvan
