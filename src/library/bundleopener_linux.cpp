#include "bundleopener.h"

#include "base/childprocess.h"
#include "packer/bundle.h"
#include "packer/bundlereader.h"

namespace tolvan {

Result<> openBundle(const QString& bundlePath, ChildStreams streams)
{
    const BundleInfo bundle = Bundle(bundlePath).read();
    if (!bundle.isFolder)
        return failure(bundle.launcher.error());
    // A folder with nothing to start is there, but not something that can be opened.
    if (!bundle.launcher)
        return failure(FailureKind::Refused, bundle.launcher.error().reason);

    ChildProcess app(ProgramCall { *bundle.launcher, {}, {} });
    app.setName(QStringLiteral("the app")).setWorkingDirectory(QStringLiteral("/"));
    if (streams == ChildStreams::Null)
        app.setInput(ChildProcess::Streams::Null).setOutput(ChildProcess::Streams::Null);
    // A session of its own, so the app outlives us and is not killed with this process.
    return app.startDetached();
}

} // namespace tolvan
