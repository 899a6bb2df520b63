#include "filepicker.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QStringList>

namespace tolvan {

QString executableNameFilter()
{
    QStringList patterns;
    for (int bits = 0; bits < 8; ++bits) {
        QString ext = QStringLiteral("exe");
        for (int i = 0; i < 3; ++i) {
            if (bits & (1 << i))
                ext[i] = ext[i].toUpper();
        }
        patterns << QStringLiteral("*.") + ext;
    }
    return QCoreApplication::translate("FilePicker", "Windows executables") + QStringLiteral(" (")
        + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

std::optional<QString> DialogFilePicker::pickExecutable(QWidget* parent)
{
    QFileDialog dialog(parent, QCoreApplication::translate("FilePicker", "Choose a Windows executable"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(executableNameFilter());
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
