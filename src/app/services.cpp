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

}  // namespace tolvan
