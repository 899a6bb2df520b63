/*
 * Assembles the program's services in two forms: working ones for the current user, which fail
 * when that user's paths cannot be had, and inert ones that run and open nothing.
 */
#include "services.h"

#include "library/bundleopener.h"

namespace tolvan {

Result<Services> Services::forCurrentUser()
{
    Result<Paths> paths = Paths::forCurrentUser();
    if (!paths)
        return failure(paths.error());
    return Services{
        *paths,
        Settings::fromBuild(),
        std::make_shared<BashRunner>(),
        postToApplicationThread(),
        startDetachedThread(),
        [](const QString& bundlePath) { return tolvan::openBundle(bundlePath); },
    };
}

namespace {

class IdleRunner final : public ProcessRunner {
public:
    Result<int> runBash(const QString&) override { return 0; }
};

}  // namespace

Services Services::inert(const Paths& paths)
{
    // The starter drops its work instead of running it, so runInBackground() given this one never
    // calls done; the empty Settings make canDownloadWine() false.
    return Services{
        paths,
        Settings{},
        std::make_shared<IdleRunner>(),
        postToApplicationThread(),
        [](std::function<void()>) {},
        [](const QString&) -> Result<> { return {}; },
    };
}

}  // namespace tolvan
