#pragma once

#include "base/paths.h"
#include "base/result.h"

#include <QString>

#include <atomic>
#include <functional>
#include <optional>

namespace tolvan {

// Wine prefixes made from a template. Wine builds a Windows from nothing for every new prefix
// (tens of seconds, and some 700 MB of copies of its own DLLs); nothing in a finished prefix names
// the prefix's own path, so a copy of one finished prefix is a finished prefix. One template is
// kept per Wine build under <support>/templates, and every new prefix is a copy of it: a clone
// that shares blocks where the file system can, else a plain copy.
//
// Everything here blocks (a template takes Wine half a minute or more to make): background
// threads and the command line only.

// What names a Wine build: the path of its executable, its version, and the modification time of
// its wine.inf (what Wine itself compares to decide that a prefix needs an update). Two builds
// with the same key make the same prefix.
struct WineBuild {
    QString winePath;
    QString version; // as `wine --version` says it; empty when it said nothing
    qint64 wineInfTime = 0; // nanoseconds since the epoch; 0 when no wine.inf was found
    // The folder name of its template: readable start, then a hash of all three.
    QString key() const;
};
WineBuild wineBuildOf(const QString& winePath);

// Where templates are kept: <support>/templates.
QString templatesDir(const Paths& paths);

// The finished template of build, making it first when there is none: Wine makes a new prefix
// (wineboot -i) in a staging folder of its own, our set-up is applied (Wine's menu builder off
// in the prefix's registry, a Desktop folder of its own instead of Wine's link to the user's),
// and only once Wine's server for it has ended is the folder renamed to its key. A staging folder
// is never used: one left by a making that was killed is swept, as are older templates of the
// same Wine path and those of Wines that are gone. making is told (on this thread) before a
// template is made, so the user can be told why this takes a while. Makings of one user are
// serialised by a lock, so two first starts at once make one template.
//
// When stop (if given) turns true, the wait for the lock or the making is given up: Wine's
// processes in the staging folder are ended and the folder goes; fails with Interrupted. A
// making that failed otherwise is remembered for this Wine build for an hour, and meanwhile
// fails at once with the reason, rather than costing every first start another try; a Wine
// that changes has another key, and is asked at once.
Result<QString> ensureTemplate(const Paths& paths, const WineBuild& build, const std::function<void()>& making = {},
    const std::atomic<bool>* stop = nullptr);

// Whether prefix holds a prefix that Wine has finished making (its system registry is there).
bool isMadePrefix(const QString& prefix);

// Makes prefix, when it is missing or an empty folder, as a copy of the template of the Wine at
// winePath (made first when needed, see ensureTemplate). The copy is made in a staging folder
// beside the prefix and renamed into place whole; then the template's user folder is made the
// current user's ($USER, as Wine names it) and the profile's links into the home that the
// template was made in lead into the current home ($HOME, which is what Wine links to, else
// paths.home). Returns true when a prefix was made, false when one was there
// already (a prefix that is not empty is never touched). On failure nothing is left but what was
// there before, and Wine will make the prefix itself when it first runs. stop as for
// ensureTemplate.
Result<bool> makePrefixFromTemplate(const Paths& paths, const QString& winePath, const QString& prefix,
    const std::function<void()>& making = {}, const std::atomic<bool>* stop = nullptr);

// What making a new app's prefix ahead of its first start may cost (see makePrefixAhead).
struct AheadCosts {
    // Make the template first when there is none: Wine works for a minute or so.
    bool makeTemplate = false;
    // Copy the template where the file system cannot share its blocks: the template's whole size
    // (some 700 MB) written for an app that may never be started. Without it only a clone is made.
    bool plainCopy = false;
};

// What a making ahead did. A failure of kind Interrupted is a stop.
struct AheadResult {
    bool made = false; // the prefix is in place now, made from the template
    // The template could not be made: every new app's first start is slower until it is.
    std::optional<Failure> templateFailed;
    // The template is there, but this app's prefix could not be made from it.
    std::optional<Failure> copyFailed;
};

// Makes the prefix of a newly packed app from its Wine's template now, rather than at its first
// start, so that a start that does not pass through us (the file manager opening the bundle runs
// its launcher, which starts Wine at once, and Wine would make the prefix from nothing) finds it
// finished. Only into the empty folder that a pack leaves, and only while the bundle is there:
// under the app's lock, so that no removal or install of the app comes between. What costs more
// than costs allows is not done. A copy never replaces what got there first: a Wine that started
// in the folder meanwhile keeps the prefix it makes, and the copy goes. A start of ours that
// comes while the copy runs waits for it (the templates' lock) and finds the prefix made. making,
// stop: as for makePrefixFromTemplate; copied is told on this thread how many bytes more are in
// the copy.
AheadResult makePrefixAhead(const Paths& paths, const QString& winePath, const QString& appName, const QString& bundle,
    const QString& prefix, const AheadCosts& costs, const std::function<void()>& making = {},
    const std::atomic<bool>* stop = nullptr, const std::function<void(qint64)>& copied = {});

// The user name Wine gives the Windows profile: $USER, else the user database's name.
QString wineUserName();

} // namespace tolvan
