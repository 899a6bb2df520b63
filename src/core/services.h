#pragma once

#include "core/settings.h"

#include "base/jobrunner.h"
#include "base/paths.h"
#include "base/processrunner.h"
#include "base/result.h"
#include "library/apprun.h"
#include "wine/prefixtemplate.h"

#include <functional>
#include <memory>

namespace tolvan {

// Everything the model reaches outside itself. The shipped programs use forCurrentUser();
// tests build their own, with a temporary home and root and runners that record.
struct Services {
    Paths paths;
    Settings settings;
    std::shared_ptr<ProcessRunner> runner;
    MainThreadPoster postToMain;
    // Where the use cases start their background jobs. Empty in forCurrentUser()'s services:
    // whoever owns the use cases (the window's model, a command) fills it with the starter of
    // its own JobRunner (ownedBy()), so that it can stop and wait for every job at its end.
    BackgroundStarter startInBackground;
    // Opens an app bundle as the file manager would; returns at once.
    std::function<Result<>(const QString& bundlePath)> openBundle;
    // Starts a watched run of a packed app (its output in the app's log, its end recorded), the
    // arguments handed to its Windows program, and returns at once. Called on a background
    // thread or by a command; the caller reaps StartedRun::helper. When empty, apps are opened
    // with openBundle and their runs are not watched.
    std::function<Result<StartedRun>(const QString& bundlePath, const QStringList& arguments)> startRun = {};
    // Makes a new Wine prefix as a copy of the template of its Wine before Wine first runs in it,
    // and leaves one that is made alone (see makePrefixFromTemplate). making is told, on the
    // calling thread, when the template itself must be made first. Blocking: a background thread;
    // stop (when given) turning true gives it up, Wine's processes of a making ended. When empty
    // (or when it fails), Wine makes a new prefix itself on its first start.
    std::function<void(const QString& winePath, const QString& prefix, const std::function<void()>& making,
        const std::atomic<bool>* stop)>
        preparePrefix = {};
    // Makes a newly packed app's prefix from its Wine's template (the template made first when
    // there is none) ahead of its first start, behind everything else (the lowest priority), so
    // that a start that does not pass through us (the file manager opening the bundle) finds it
    // ready (see makePrefixAhead). Blocking: a background thread; stop turning true gives it up,
    // leaving nothing. When empty, prefixes are made by first starts.
    std::function<AheadResult(const QString& winePath, const QString& appName, const QString& bundlePath,
        const QString& prefix, const std::atomic<bool>* stop)>
        preparePrefixAhead = {};

    // These services with their background jobs started on jobs, unless they start them
    // elsewhere already (a test's queue).
    Services ownedBy(JobRunner& jobs) const;

    // The services of the shipped programs, for the current user. Fails when the user has no
    // absolute home directory (see currentUserHome()); nothing can be placed then.
    static Result<Services> forCurrentUser();

    // The tolvan-run helper of the shipped programs: in the private folder where it is installed,
    // found from the running program's own folder (../libexec/tolvanpacker), so that an installed
    // tree works wherever it was put; else, in a build tree, where the build made it.
    static QString runHelper();

    // Services that reach nothing outside paths: commands are not run, bundles are not opened,
    // background jobs are dropped. For pictures and measurements of the window in a throwaway
    // home, where a click must not start Wine.
    static Services inert(const Paths& paths);
};

} // namespace tolvan
