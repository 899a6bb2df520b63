#include "appicon.h"

#include "bundleicon.h"

#include "icons/executableicon.h"
#include "icons/storedicon.h"

#include <QImageReader>

namespace tolvan {

QImage loadAppIcon(const Paths& paths, const QString& bundlePath, const QString& bundleName)
{
    QImageReader reader(storedIconPath(paths, bundleName), "png");
    // Our stored icons are at most 256 × 256; a larger file is not ours to decode.
    reader.setAllocationLimit(4);
    if (reader.canRead()) {
        const QImage stored = reader.read();
        if (!stored.isNull())
            return stored;
    }
    const QString executable = bundleWindowsExecutable(bundlePath);
    return executable.isEmpty() ? QImage() : readExecutableIcon(executable);
}

} // namespace tolvan
