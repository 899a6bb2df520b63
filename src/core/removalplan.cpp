/*
 * Builds on planRemoval's plan, adding the app's desktop files to its list.
 */
#include "removalplan.h"

#include "desktop/menuentry.h"
#include "icons/storedicon.h"

namespace tolvan {

Result<RemovalPlan> planAppRemoval(const Paths& paths, const QString& bundlePath, bool withPrefix)
{
    Result<RemovalPlan> plan = planRemoval(paths, bundlePath, withPrefix);
    if (!plan)
        return plan;
    for (const QString& file : appDesktopFiles(paths, plan->bundle, plan->name)) {
        // The icon's path depends on the name alone, so it stays when files of that name are kept.
        if (!plan->nameFilesKept.isEmpty() && file == storedIconPath(paths, plan->name))
            continue;
        if (!plan->files.contains(file))
            plan->files.append(file);
    }
    return plan;
}

} // namespace tolvan
