// Linux: proc(5), /proc/[pid]/io, "rchar: the number of bytes which this task has caused to be
// read from storage ... the sum of bytes which this process passed to read(2) and similar".

#include "processio.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace tolvan::test {

std::optional<qint64> bytesReadSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QRegularExpressionMatch m
        = QRegularExpression(QStringLiteral("rchar: (\\d+)")).match(QString::fromLatin1(io.readAll()));
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toLongLong();
}

bool processIsRunning(const QByteArray& pid)
{
    bool number = false;
    const qint64 id = pid.trimmed().toLongLong(&number);
    QFile stat(QStringLiteral("/proc/") + QString::number(id) + QStringLiteral("/stat"));
    if (!number || id <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) != "Z";
}

QStringList processesWhoseCommandHolds(const QByteArray& text)
{
    QStringList found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList({ QStringLiteral("[0-9]*") }, QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(text))
            found << pid;
    }
    return found;
}

} // namespace tolvan::test
