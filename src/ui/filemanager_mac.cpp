// macOS: open(1) -R ("Reveals the file(s) in the Finder instead of opening them"), which asks
// LaunchServices, as NSWorkspace activateFileViewerSelectingURLs: does, to show the item selected
// in a Finder window.

#include "filemanager.h"

#include "base/childprocess.h"

#include <QStringList>

namespace tolvan {

void revealInFileManager(const QString& bundlePath, QObject*, std::function<void(bool shown)> done)
{
    ChildProcess reveal(ProgramCall { QStringLiteral("/usr/bin/open"), { QStringLiteral("-R"), bundlePath }, {} });
    done(reveal.startDetached().has_value());
}

} // namespace tolvan
