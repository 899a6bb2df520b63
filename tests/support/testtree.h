#pragma once

#include "base/paths.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace tolvan::test {

// A temporary home and root for one test: <tmp>/home and <tmp>/root, removed afterwards.
class TestTree {
public:
    TestTree();

    // Canonical: on macOS the temporary folder is under /var, a link to /private/var, and the
    // paths that the code under test finds must compare equal to the ones a test expects.
    QString base() const { return m_base; }
    QString home() const { return m_base + QStringLiteral("/home"); }
    QString root() const { return m_base + QStringLiteral("/root"); }
    Paths paths() const { return Paths { home(), root() }; }

    // Creates path (and its parents) as a file with content; returns path.
    static QString writeFile(const QString& path, const QByteArray& content = {}, int permissions = 0644);
    static QString makeDir(const QString& path);
    static QByteArray readFile(const QString& path);
    // The SHA-256 digest of the file at path, in lower-case hex.
    static QString sha256Of(const QString& path);

private:
    QTemporaryDir m_dir;
    QString m_base;
};

} // namespace tolvan::test
