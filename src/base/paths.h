#pragma once

#include "result.h"

#include <QString>

namespace tolvan {

// path without the "/" characters at its end; "/" itself stays "/".
QString withoutTrailingSlash(QString path);

// Where the core finds the user's files. The home directory is used as given (no trailing "/"
// expected, nothing normalised); every absolute path the system knows of (/opt/homebrew/...,
// /Applications/...) is resolved under root, so a test can run the whole system in a temporary
// tree. In the shipped programs root is "/" and home is the user's home directory.
struct Paths {
    QString home;
    QString root = QStringLiteral("/");
    // The user's data folder ($XDG_DATA_HOME); empty means the default, home/.local/share.
    QString dataHome = {};

    // An absolute system path, resolved under root. "/usr/bin/wine" stays as it is when root is "/".
    QString system(const QString& absolutePath) const;

    // Where packed apps are written and looked for.
    QString desktop() const { return home + QStringLiteral("/Desktop"); }
    // The program's own folder: per-app prefixes, an unpacked Wine runtime, the legacy Steam prefix.
    QString supportDir() const { return home + QStringLiteral("/Library/Application Support/TolvanPacker"); }
    // One per-app Wine prefix per bundle name lives in here.
    QString prefixesDir() const { return supportDir() + QStringLiteral("/prefixes"); }
    // Where the desktop looks for the user's own menu entries: dataHome/applications.
    QString applicationsDir() const
    {
        return (dataHome.isEmpty() ? home + QStringLiteral("/.local/share") : dataHome)
            + QStringLiteral("/applications");
    }

    // Paths for the programs as shipped: the user's home directory, "/", and $XDG_DATA_HOME when
    // that holds an absolute path (the freedesktop rule: a relative one is ignored). Fails when no absolute
    // home directory can be found (see currentUserHome()).
    static Result<Paths> forCurrentUser();
};

// The current user's home directory, absolute and without a trailing "/": HOME when it holds an
// absolute path, else the home directory the user database (getpwuid) names. A relative or unset
// HOME would put every file somewhere that depends on where the program was started, so it is
// never used as it is; with no absolute path from either source the result is a Missing failure
// that says so.
Result<QString> currentUserHome();

} // namespace tolvan
