#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>

namespace tolvan::bench {

inline constexpr qint64 kMiB = 1024 * 1024;

// Writes a file of size bytes (whole MiB) at path, starting with head (a program's headers, so
// that what reads the file takes it for one). Different bytes in every block, so nothing can be
// deduplicated or compressed away.
inline bool makeLargeFile(const QString& path, qint64 size, const QByteArray& head = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(static_cast<qsizetype>(kMiB), '\0');
    for (qint64 written = 0; written < size; written += kMiB) {
        for (qsizetype i = 0; i < block.size(); i += 8)
            block[i] = static_cast<char>((written / kMiB + i) & 0xff);
        if (written == 0)
            block.replace(0, std::min(head.size(), block.size()), head.left(block.size()));
        if (file.write(block) != block.size())
            return false;
    }
    return file.flush();
}

} // namespace tolvan::bench
