#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <sys/mount.h>
#include <unistd.h>

namespace tolvan::bench {

// A loop-mounted btrfs of 3 GiB in base for the length of one benchmark, when running as root;
// always unmounted and its image removed again. why() says what stopped it otherwise.
class LoopBtrfs {
public:
    explicit LoopBtrfs(const QString& base)
        : m_image(base + QStringLiteral("/btrfs.img"))
        , m_dir(base + QStringLiteral("/btrfs"))
    {
        if (::geteuid() != 0) {
            m_why = QStringLiteral("not root");
            return;
        }
        const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.btrfs"),
            { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin") });
        if (mkfs.isEmpty()) {
            m_why = QStringLiteral("mkfs.btrfs is not installed");
            return;
        }
        QDir().mkpath(m_dir);
        if (run(QStringLiteral("truncate"), { QStringLiteral("-s"), QStringLiteral("3G"), m_image }) != 0
            || run(mkfs, { QStringLiteral("-q"), m_image }) != 0) {
            m_why = QStringLiteral("could not make the btrfs image");
            return;
        }
        if (run(QStringLiteral("mount"), { QStringLiteral("-o"), QStringLiteral("loop"), m_image, m_dir }) != 0) {
            m_why = QStringLiteral("mount -o loop failed");
            return;
        }
        m_mounted = true;
    }
    ~LoopBtrfs()
    {
        if (m_mounted && run(QStringLiteral("umount"), { m_dir }) != 0)
            ::umount2(QFile::encodeName(m_dir).constData(), MNT_DETACH);
        QFile::remove(m_image);
    }
    LoopBtrfs(const LoopBtrfs&) = delete;
    LoopBtrfs& operator=(const LoopBtrfs&) = delete;

    bool mounted() const { return m_mounted; }
    QString why() const { return m_why; }
    QString dir() const { return m_dir; }

private:
    static int run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(program, arguments);
        if (!process.waitForStarted() || !process.waitForFinished(-1))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QString m_image;
    QString m_dir;
    QString m_why;
    bool m_mounted = false;
};

} // namespace tolvan::bench
