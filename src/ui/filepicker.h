#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace tolvan {

// Asks the user for one existing Windows executable. The window takes it as a constructor
// argument so tests can answer without a modal dialog.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // Blocks until the user picks a file (its absolute path) or cancels (nothing). Main thread.
    virtual std::optional<QString> pickExecutable(QWidget* parent) = 0;
    // The same for a folder: a program folder is packed as a drop of it is.
    virtual std::optional<QString> pickFolder(QWidget* parent)
    {
        (void)parent;
        return std::nullopt;
    }
};

// The platform's file dialog, showing Windows programs and installers first, anything on request.
class DialogFilePicker final : public FilePicker {
public:
    std::optional<QString> pickExecutable(QWidget* parent) override;
    std::optional<QString> pickFolder(QWidget* parent) override;
};

// The dialog's first name filter: names ending in ".exe" or ".msi" in any mix of letter case.
// Spelled out as every case combination because native dialogs differ in how they treat the case
// of a pattern.
QString executableNameFilter();
// The dialog's filters, in order: executableNameFilter(), then "All files".
QStringList pickerNameFilters();

} // namespace tolvan
