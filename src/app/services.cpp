#include "services.h"

#include "library/bundleopener.h"

namespace tolvan {

Services Services::forCurrentUser()
{
    return Services{
        Paths::forCurrentUser(),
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
