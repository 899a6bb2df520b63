// Linux: no system service opens app bundles, so a run starts the bundle's launcher directly,
// as the opener in bundleopener_linux.cpp does for a double click.

#include "runprogram.h"

namespace tolvan {

QStringList runCommandLine(const QString&, const QString& launcher, const QStringList& arguments)
{
    return QStringList { launcher } + arguments;
}

} // namespace tolvan
