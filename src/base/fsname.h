#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace tolvan {

// File names are bytes. Qt's own conversion (QFile::encodeName/decodeName) turns bytes that are
// not UTF-8 into U+FFFD and drops a byte-order mark at the start, so a name read from the disk or
// the command line could come back as a different name, or none. These two keep every byte:
// valid UTF-8 decodes to its characters (a leading U+FEFF included); every other byte b becomes
// the lone surrogate U+DC00 + b, which no valid UTF-8 decodes to, and encodeFsName turns it back
// into b. For text that is valid UTF-8 they agree with QString::fromUtf8/toUtf8.
QString decodeFsName(QByteArrayView bytes);
QByteArray encodeFsName(QStringView name);

// Whether decodeFsName had to escape a byte of name: such a name can be used for files through
// encodeFsName only, not through QFile, QFileInfo or QUrl.
bool hasEscapedBytes(QStringView name);

// What two names must share to name one item in a folder. On a file system that tells case apart
// that is the name itself. On one that does not (APFS and HFS+ as macOS formats them, which also
// take composed and decomposed accents as one) it is the name decomposed and case-folded, so
// "Game", "game" and "GAME" share a key.
QString sameNameKey(const QString& name, bool caseSensitive);

} // namespace tolvan
