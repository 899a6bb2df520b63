#include "services.h"

#include "library/bundleopener.h"
#include "wine/prefixstate.h"
#include "wine/prefixtemplate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/resource.h>

namespace tolvan {

QString Services::runHelper()
{
    const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/" TOLVAN_RUN_HELPER_FROM_BIN);
#ifdef TOLVAN_RUN_HELPER_BUILD_PATH
    if (!QFileInfo(installed).isExecutable())
        return QStringLiteral(TOLVAN_RUN_HELPER_BUILD_PATH);
#endif
    return QDir::cleanPath(installed);
}

Result<Services> Services::forCurrentUser()
{
    Result<Paths> found = Paths::forCurrentUser();
    if (!found)
        return failure(found.error());
    const Paths paths = *found;
    const QString helper = runHelper();
    // Without the helper a run cannot be watched; the app is then opened as a double click
    // would open it, with nothing kept.
    std::function<Result<StartedRun>(const QString&, const QStringList&)> startRun;
    if (QFileInfo(helper).isExecutable())
        startRun = [paths, helper](const QString& bundlePath, const QStringList& arguments) {
            return startWatchedRun(helper, paths, bundlePath, arguments);
        };
    return Services {
        paths,
        Settings::fromBuild(),
        std::make_shared<BashRunner>(),
        postToApplicationThread(),
        {},
        [](const QString& bundlePath) { return tolvan::openBundle(bundlePath); },
        startRun,
        [paths](const QString& winePath, const QString& prefix, const std::function<void()>& making,
            const std::atomic<bool>* stop) {
            // A prefix whose first start was stopped half-way is made again; one that cannot be
            // made from the template is made by Wine, as before.
            (void)discardHalfMadePrefix(paths, prefix);
            (void)makePrefixFromTemplate(paths, winePath, prefix, making, stop);
        },
        [paths](const QString& winePath, const QString& appName, const QString& bundlePath, const QString& prefix,
            const std::atomic<bool>* stop) {
#ifdef __linux__
            // On Linux this is the calling thread's priority, which the Wine it starts inherits.
            (void)::setpriority(PRIO_PROCESS, 0, 19);
#endif
            // A user who packs in the window opens the app next, quite likely from the Desktop;
            // its first start would write the same prefix anyway, so a plain copy is made too.
            return makePrefixAhead(paths, winePath, appName, bundlePath, prefix, AheadCosts { true, true }, {}, stop);
        },
    };
}

Services Services::ownedBy(JobRunner& jobs) const
{
    Services owned = *this;
    if (!owned.startInBackground)
        owned.startInBackground = jobs.starter();
    return owned;
}

namespace {

class IdleRunner final : public ProcessRunner {
public:
    Result<int> runBash(const QString&) override { return 0; }
};

} // namespace

Services Services::inert(const Paths& paths)
{
    return Services {
        paths,
        Settings {},
        std::make_shared<IdleRunner>(),
        postToApplicationThread(),
        [](std::function<void()>) {},
        [](const QString&) -> Result<> { return {}; },
    };
}

} // namespace tolvan
