#include "processrunner.h"

#include "childprocess.h"
#include "pipes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <deque>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace tolvan {

namespace {

ChildProcess bash(const QString& command)
{
    ChildProcess child(ProgramCall { QStringLiteral("/bin/bash"), { QStringLiteral("-c"), command }, {} });
    child.setName(QStringLiteral("bash"));
    return child;
}

} // namespace

Result<int> BashRunner::runBash(const QString& command)
{
    ChildProcess child = bash(command);
    const Result<pid_t> pid = child.start();
    if (m_onStart)
        m_onStart(pid.has_value());
    if (!pid)
        return failure(pid.error());
    const std::optional<int> wstatus = child.waitFor(-1);
    if (!wstatus || *wstatus == -1)
        return failure(FailureKind::Io, QStringLiteral("lost track of bash: ") + describeFileError(ECHILD));
    return shellStatus(*wstatus);
}

Result<> ProcessRunner::startBash(const QString& command)
{
    const Result<int> status = runBash(command);
    if (!status)
        return failure(status.error());
    return {};
}

Result<> BashRunner::startBash(const QString& command)
{
    Result<> started = bash(command).startDetached();
    if (m_onStart)
        m_onStart(started.has_value());
    return started;
}

Result<DownloadRecord> ProcessRunner::runDownload(const QString& command, const DownloadWatch&)
{
    DownloadRecord record;
    const Result<int> status = runBash(command);
    if (!status)
        return failure(status.error());
    record.exitStatus = *status;
    return record;
}

namespace {

// The total size the last answer in a curl header dump announces: the part after "/" of a
// Content-Range (a resumed download), else the Content-Length of a 200. Redirects leave
// several answers in the file; only the last counts.
std::optional<qint64> announcedTotal(const QString& headersPath)
{
    QFile file(headersPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    qsizetype last = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith("HTTP/"))
            last = i;
    }
    if (last < 0)
        return std::nullopt;
    const QList<QByteArray> statusWords = lines.at(last).simplified().split(' ');
    const int code = statusWords.size() > 1 ? statusWords.at(1).toInt() : 0;
    std::optional<qint64> length;
    for (qsizetype i = last + 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        bool ok = false;
        if (name == "content-range" && code == 206) {
            const qint64 total = value.mid(value.lastIndexOf('/') + 1).toLongLong(&ok);
            if (ok)
                return total;
        } else if (name == "content-length" && code == 200) {
            const qint64 total = value.toLongLong(&ok);
            if (ok)
                length = total;
        }
    }
    return length;
}

// Bytes per second over the last few seconds of samples.
class SpeedMeter {
public:
    qint64 add(qint64 elapsedMs, qint64 bytes)
    {
        m_samples.push_back({ elapsedMs, bytes });
        while (m_samples.size() > 2 && elapsedMs - m_samples.front().first > 3000)
            m_samples.pop_front();
        const auto& [firstMs, firstBytes] = m_samples.front();
        if (elapsedMs <= firstMs || bytes < firstBytes)
            return 0;
        return (bytes - firstBytes) * 1000 / (elapsedMs - firstMs);
    }

private:
    std::deque<std::pair<qint64, qint64>> m_samples;
};

// Removes a folder that a stopped command could not remove itself. Only folders that the
// command named on its channel reach here; the name check keeps a garbled line from costing
// anything else.
void removeLeftover(const QString& folder)
{
    const QString name = QFileInfo(folder).fileName();
    if (folder.isEmpty()
        || !(name.startsWith(QLatin1String("tolvanpack.")) || name.startsWith(QLatin1String(".tolvanpack-unpack."))))
        return;
    QDir(folder).removeRecursively();
}

} // namespace

Result<DownloadRecord> BashRunner::runDownload(const QString& command, const DownloadWatch& watch)
{
    int channel[2] = { -1, -1 };
    if (const int error = platform::makeCloseOnExecPipe(channel); error != 0)
        return failure(
            FailureKind::NotStarted, QStringLiteral("no channel to the download: ") + describeFileError(error));
    // A group of its own, so that a stop reaches curl, tar and whatever else the command runs;
    // a terminal's Ctrl-C goes to the program watching, which decides.
    ChildProcess child = bash(command);
    const Result<pid_t> started = child.giveDescriptor(channel[1], kDownloadReportFd)
                                      .setGroup(SpawnOptions::Group::Own)
                                      .setDefaultSignals({ SIGINT, SIGTERM, SIGPIPE, SIGXFSZ })
                                      .start();
    ::close(channel[1]);
    if (m_onStart)
        m_onStart(started.has_value());
    if (!started) {
        ::close(channel[0]);
        return failure(started.error());
    }

    DownloadRecord record;
    QElapsedTimer clock;
    clock.start();
    SpeedMeter speed;
    std::optional<DownloadProgress> shown;
    bool channelOpen = true;
    const auto stopAsked = [&watch] { return watch.stop && *watch.stop; };
    ChildProcess::Watch watching;
    watching.fd = channel[0];
    watching.pollMs = watch.pollMs;
    watching.line = [&record](const QByteArray& line) { record.take(QString::fromUtf8(line)); };
    watching.closed = [&] {
        channelOpen = false;
        if (watch.channelClosed)
            watch.channelClosed();
    };
    // A stop while it downloads ends the whole group and what it made; once it has closed the
    // channel (a Steam client runs on) a stop only ends the wait for it.
    watching.stop = [&] {
        if (channelOpen && stopAsked())
            record.stopped = true;
        return record.stopped;
    };
    watching.release = stopAsked;
    watching.tick = [&] {
        // Once the command has moved the finished file on (to check and unpack it), the file is
        // gone: that is no fall back to nothing.
        if (!channelOpen || record.stopped || !watch.progress || record.file.isEmpty())
            return;
        const QFileInfo file(record.file);
        if (!file.exists())
            return;
        DownloadProgress now;
        now.bytes = file.size();
        now.total = announcedTotal(record.file + QStringLiteral(".headers"));
        now.bytesPerSecond = speed.add(clock.elapsed(), now.bytes);
        if (now != shown) {
            shown = now;
            watch.progress(now);
        }
    };
    if (const std::optional<ProcessEnd> end = child.watch(watching)) {
        record.end = *end;
        if (end->error == 0)
            record.exitStatus = end->shellStatus();
    }
    if (record.stopped) {
        removeLeftover(record.tempFolder());
        removeLeftover(record.unpackDir);
    }
    return record;
}

namespace {

// Where jobs for the main thread are posted: an object of the application's, whose end the
// posters learn under the lock they post under, so that no worker ever posts to an object that
// is being destroyed, nor reads the application object while the main thread takes it down.
struct Mailbox {
    std::mutex mutex;
    QObject* target = nullptr;
};

class MailboxTarget final : public QObject {
public:
    MailboxTarget(std::shared_ptr<Mailbox> box, QObject* parent)
        : QObject(parent)
        , m_box(std::move(box))
    {
        m_box->target = this;
    }
    ~MailboxTarget() override
    {
        const std::lock_guard lock(m_box->mutex);
        m_box->target = nullptr;
    }

private:
    std::shared_ptr<Mailbox> m_box;
};

} // namespace

MainThreadPoster postToApplicationThread()
{
    auto box = std::make_shared<Mailbox>();
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        (void)new MailboxTarget(box, app);
    return [box](std::function<void()> job) {
        const std::lock_guard lock(box->mutex);
        if (box->target)
            QMetaObject::invokeMethod(box->target, std::move(job), Qt::QueuedConnection);
    };
}

} // namespace tolvan
