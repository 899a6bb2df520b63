#include "bundleicon.h"

#include "packer/bundlereader.h"

namespace tolvan {

QString bundleWindowsExecutable(const QString& bundlePath)
{
    return readBundle(bundlePath).windowsExecutable();
}

} // namespace tolvan
