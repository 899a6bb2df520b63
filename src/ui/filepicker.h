#pragma once

#include <QString>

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
};

// The platform's file dialog, showing only Windows executables.
class DialogFilePicker final : public FilePicker {
public:
    std::optional<QString> pickExecutable(QWidget* parent) override;
};

// The dialog's name filter: names ending in ".exe" in any mix of letter case. Spelled out as
// every case combination because native dialogs differ in how they treat the case of a pattern.
QString executableNameFilter();

} // namespace tolvan
