/*
 * Asks for an executable or a folder through Qt's modal file dialog, and builds the name filters
 * the executable dialog offers. Both methods return an empty optional for a cancel and for an
 * accepted dialog with no selection, so a caller has one case to test.
 */
#include "filepicker.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QStringList>

namespace tolvan {

QString executableNameFilter()
{
    QStringList patterns;
    for (const char* extension : { "exe", "msi" }) {
        // Each bit of the counter stands for one letter, and a set bit makes that letter upper
        // case: bits = 5 (binary 101) turns "exe" into "*.ExE". Three letters give 8 patterns for
        // an extension, 16 for the two.
        for (int bits = 0; bits < 8; ++bits) {
            QString ext = QString::fromLatin1(extension);
            for (int i = 0; i < 3; ++i) {
                if (bits & (1 << i))
                    ext[i] = ext[i].toUpper();
            }
            patterns << QStringLiteral("*.") + ext;
        }
    }
    // Qt reads the patterns from between the brackets, separated by spaces.
    return QCoreApplication::translate("FilePicker", "Windows programs and installers") + QStringLiteral(" (")
        + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QStringList pickerNameFilters()
{
    return { executableNameFilter(), QCoreApplication::translate("FilePicker", "All files") + QStringLiteral(" (*)") };
}

std::optional<QString> DialogFilePicker::pickFolder(QWidget* parent)
{
    QFileDialog dialog(parent, QCoreApplication::translate("FilePicker", "Choose a program folder"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList folders = dialog.selectedFiles();
    if (folders.isEmpty())
        return std::nullopt;
    return folders.first();
}

std::optional<QString> DialogFilePicker::pickExecutable(QWidget* parent)
{
    QFileDialog dialog(parent, QCoreApplication::translate("FilePicker", "Choose a Windows program or installer"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(pickerNameFilters());
    // The eight spellings of the pattern are noise to a reader of the filter menu.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    return files.first();
}

} // namespace tolvan
