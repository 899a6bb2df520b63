#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Windows shortcuts made in memory the way the shell writes them, so that tests know every
// offset and can damage each one.

namespace tolvan::test {

struct LnkParts {
    QString target = {}; // the link info's local base path (ANSI and Unicode)
    QString name = {};
    QString relativePath = {};
    QString workingDirectory = {};
    QString arguments = {};
    QString iconLocation = {};
    bool withIdList = true; // a small target ID list before the link info
    bool unicode = true;
};

struct LnkLayout {
    QByteArray file;
    // Where each structure starts: header, ID list, link info, its strings, each counted string.
    QList<qint64> boundaries;
};

LnkLayout buildLnk(const LnkParts& parts);

} // namespace tolvan::test
