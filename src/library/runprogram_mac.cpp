// macOS: a run goes through LaunchServices, as NSWorkspace openURL: and a Finder double click
// do: the system reads the bundle's Info.plist, registers it, shows it in the Dock. open(1)
// (/usr/bin/open, "open -W -n --stdout PATH --stderr PATH APP --args ...") is the documented
// command-line face of LaunchServices, and the only one that both waits for the app to quit (-W)
// and hands its standard streams to a path of our choosing; the helper keeps the log from there.
// NSWorkspace openApplicationAtURL:configuration: cannot pass standard streams, and a launch
// through it would leave the helper blind to the output and the end of the run.

#include "runprogram.h"

namespace tolvan {

QStringList runCommandLine(const QString& bundlePath, const QString&, const QStringList& arguments)
{
    const QString script = launchServicesRunScript(QStringLiteral("/usr/bin/open"));
    return QStringList { QStringLiteral("/bin/bash"), QStringLiteral("-c"), script, QStringLiteral("tolvan-open"),
        bundlePath }
    + arguments;
}

} // namespace tolvan
