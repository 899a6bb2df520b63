#include "bundleicon.h"

#include "packer/bundle.h"
#include "packer/bundlereader.h"

namespace tolvan {

QString bundleWindowsExecutable(const QString& bundlePath)
{
    return Bundle(bundlePath).read().windowsExecutable();
}

} // namespace tolvan
