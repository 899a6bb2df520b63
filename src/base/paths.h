#pragma once

#include <QString>

namespace tolvan {

// Where the core finds the user's files. The home directory is used as given (no trailing "/"
// expected, nothing normalised); every absolute path the system knows of (/opt/homebrew/...,
// /Applications/...) is resolved under root, so a test can run the whole system in a temporary
// tree. In the shipped programs root is "/" and home is the user's home directory.
struct Paths {
    QString home;
    QString root = QStringLiteral("/");

    // An absolute system path, resolved under root. "/usr/bin/wine" stays as it is when root is "/".
    QString system(const QString& absolutePath) const;

    QString desktop() const { return home + QStringLiteral("/Desktop"); }
    QString supportDir() const { return home + QStringLiteral("/Library/Application Support/TolvanPacker"); }

    // Paths for the programs as shipped: QDir::homePath() and "/".
    static Paths forCurrentUser();
};

}  // namespace tolvan
