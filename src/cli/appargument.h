#pragma once

#include "command.h"
#include "session.h"

#include "base/mode.h"
#include "base/paths.h"
#include "base/result.h"

#include <QCommandLineParser>
#include <QString>

#include <memory>

namespace tolvan::cli {

// The bundle an argument names: a path when it holds a "/" or ends in ".app" (relative to the
// working folder), else the app of that name on the Desktop (NAME.app). A path is normalised
// ("A.app/." and "A.app/" name A.app) so that what is decided, and what is written down (the
// trash's record of where an item came from), is about the bundle itself.
QString bundleForArgument(const Paths& paths, const QString& argument);

// The bundle folder an argument names, when there is one (links followed). Missing, with "no
// such app bundle: ARGUMENT", when nothing is there; when the folder it would lie in cannot be
// read (a Desktop without permissions), a failure that says so instead.
Result<QString> existingBundle(const Paths& paths, const QString& argument);

// The packing mode that --mode asks for (the last one given), dx12 when none is; Refused, with
// the words to show, for a value that is neither classic nor dx12.
Result<Mode> modeOption(const QCommandLineParser& parser);

// Says why existingBundle() failed on stderr; the exit status: 2 for a bundle that is not there,
// 1 when it could not be looked for.
int lookupFailed(const Failure& why);

// What a command on one existing app works with once its argument is checked: the session, and
// the bundle its argument names. When there is no app to work on, status is the exit status, and
// why was said on stderr.
struct OneApp {
    std::unique_ptr<Session> session;
    QString bundle;
    int status = kOk;

    explicit operator bool() const { return session != nullptr; }
};

// For a command that takes exactly one app, whose usage ("settings NAME [OPTIONS]") starts with
// its name: checks that one argument is given, opens the current user's session and looks the
// app up as existingBundle() does.
OneApp oneExistingApp(const Invocation& call, const QString& usage);

} // namespace tolvan::cli
