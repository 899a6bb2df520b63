#include "downloadcommand.h"

#include "bashquote.h"

#include <algorithm>

namespace tolvan {

QString makePrivateTempFolder()
{
    // ${TMPDIR:-/tmp} rather than mktemp -t: the two platforms read -t differently.
    return QStringLiteral("TP_TMP=$(mktemp -d \"${TMPDIR:-/tmp}/tolvanpack.XXXXXX\")");
}

QString removePrivateTempFolderOnExit()
{
    return QStringLiteral("trap 'rm -rf \"$TP_TMP\"' EXIT");
}

QString sha256CheckCommand(const QString& fileWord, const QString& digest, HostPlatform platform)
{
    // Both tools print "<digest>  -" for standard input, in lower case.
    const QString tool
        = platform == HostPlatform::MacOS ? QStringLiteral("shasum -a 256") : QStringLiteral("sha256sum");
    return QStringLiteral("[ \"$(") + tool + QStringLiteral(" < ") + fileWord + QStringLiteral(")\" = ")
        + singleQuotedForBash(digest.toLower() + QStringLiteral("  -")) + QStringLiteral(" ]");
}

namespace {

// curl's exit statuses that the reasons tell apart (see curl's "EXIT CODES").
constexpr int kCurlCouldNotResolve = 6;
constexpr int kCurlCouldNotConnect = 7;
constexpr int kCurlPartialFile = 18;
constexpr int kCurlHttpError = 22;
constexpr int kCurlWriteError = 23;
constexpr int kCurlTimedOut = 28;
constexpr int kCurlCannotResume = 33;
constexpr int kCurlTooManyRedirects = 47;
constexpr int kCurlEmptyReply = 52;
constexpr int kCurlRecvError = 56;
constexpr int kCurlTooLarge = 63;
// A write past the subshell's file-size limit ends curl with SIGXFSZ.
constexpr int kKilledByFileSizeLimit = 128 + 25;

// "$TP_TMP/x" -> "$TP_TMP/x.headers": the response headers land beside the file.
QString headersWordFor(const QString& fileWord)
{
    if (fileWord.endsWith(QLatin1Char('"')))
        return fileWord.left(fileWord.size() - 1) + QStringLiteral(".headers\"");
    return fileWord + QStringLiteral(".headers");
}

} // namespace

QString reportDownloadFile(const QString& fileWord)
{
    return QStringLiteral("printf 'file %s\\n' ") + fileWord + QStringLiteral(" >&3");
}

QString curlLimitOptions(const DownloadLimits& limits)
{
    // -y/-Y: less than one byte a second for that long is a stall, in every phase of the
    // transfer, also while waiting for the first byte of the answer.
    return QStringLiteral("--connect-timeout ") + QString::number(limits.connectSeconds) + QStringLiteral(" -y ")
        + QString::number(limits.stallSeconds) + QStringLiteral(" -Y 1 --max-redirs ")
        + QString::number(limits.maxRedirects) + QStringLiteral(" --max-filesize ") + QString::number(limits.maxBytes);
}

QString limitedDownload(const QString& urlWord, const QString& fileWord, const DownloadLimits& limits)
{
    QString tries;
    for (int attempt = 1; attempt <= limits.resumes + 1; ++attempt)
        tries += (attempt > 1 ? QStringLiteral(" ") : QString()) + QString::number(attempt);
    // --max-filesize only refuses a length the server declares; ulimit -f (in blocks of 1024
    // bytes) also stops a stream that never says how long it is. It is set in a subshell of
    // curl's own so that nothing else of the command is limited.
    const QString fileBlocks = QString::number(limits.maxBytes / 1024 + 1);
    // -C - resumes from what the file holds: 18 (the body ended early) and 56 (the connection
    // broke) are the drops worth another try; everything else ends the loop.
    return QStringLiteral("{ for TP_TRY in ") + tries + QStringLiteral("; do (ulimit -f ") + fileBlocks
        + QStringLiteral(" && exec curl -fsLN ") + curlLimitOptions(limits) + QStringLiteral(" -C - -D ")
        + headersWordFor(fileWord) + QStringLiteral(" -w 'http %{http_code} %{time_connect}\\n' -o ") + fileWord
        + QLatin1Char(' ') + urlWord
        + QStringLiteral(") >&3; TP_RC=$?; echo \"end $TP_TRY $TP_RC\" >&3; [ \"$TP_RC\" = 18 ] || [ \"$TP_RC\" = 56 ] "
                         "|| break; done; "
                         "[ \"$TP_RC\" = 0 ]; }");
}

QString reportVerified()
{
    return QStringLiteral("echo verified >&3");
}

std::optional<int> DownloadProgress::percent() const
{
    if (!total || *total <= 0)
        return std::nullopt;
    return static_cast<int>(std::min<qint64>(bytes, *total) * 100 / *total);
}

QString DownloadProgress::text() const
{
    QString shown = formatBytes(bytes);
    if (total)
        shown += QStringLiteral(" of ") + formatBytes(*total) + QStringLiteral(" (") + QString::number(*percent())
            + QStringLiteral("%)");
    return shown + QStringLiteral(", ") + formatBytes(bytesPerSecond) + QStringLiteral("/s");
}

QString formatBytes(qint64 bytes)
{
    static const char* const units[] = { "KiB", "MiB", "GiB", "TiB" };
    if (bytes < 1024)
        return QString::number(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    double value = static_cast<double>(bytes);
    int unit = -1;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    // One decimal below 100 of a unit, none above; a whole number shows no ".0".
    QString number = value < 100 ? QString::number(value, 'f', 1) : QString::number(value, 'f', 0);
    if (number.endsWith(QStringLiteral(".0")))
        number.chop(2);
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

void DownloadRecord::take(const QString& line)
{
    const QString word = line.section(QLatin1Char(' '), 0, 0);
    const QString rest = line.section(QLatin1Char(' '), 1);
    if (word == QLatin1String("file")) {
        file = rest;
    } else if (word == QLatin1String("unpack")) {
        unpackDir = rest;
    } else if (word == QLatin1String("http")) {
        httpCode = rest.section(QLatin1Char(' '), 0, 0).toInt();
        connected = rest.section(QLatin1Char(' '), 1, 1).toDouble() > 0;
    } else if (word == QLatin1String("end")) {
        ++attempts;
        curlStatus = rest.section(QLatin1Char(' '), 1, 1).toInt();
    } else if (word == QLatin1String("verified")) {
        verified = true;
    }
}

QString DownloadRecord::tempFolder() const
{
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? file.left(slash) : QString();
}

std::optional<Failure> downloadFailure(const DownloadRecord& record, const DownloadLimits& limits)
{
    const auto io = [](const QString& reason) { return Failure { FailureKind::Io, reason }; };
    if (record.stopped)
        return Failure { FailureKind::Interrupted, QStringLiteral("the download was stopped") };
    if (!record.curlStatus)
        return io(QStringLiteral("the download could not be started"));
    const QString seconds = QStringLiteral(" s");
    switch (*record.curlStatus) {
    case 0:
        if (!record.verified)
            return io(QStringLiteral("the download does not match its expected SHA-256 digest"));
        return std::nullopt;
    case kCurlCouldNotResolve:
        return io(QStringLiteral("the server's address could not be found"));
    case kCurlCouldNotConnect:
        return io(QStringLiteral("the server could not be reached"));
    case kCurlHttpError:
        return io(QStringLiteral("HTTP ") + QString::number(record.httpCode));
    case kCurlTimedOut:
        if (!record.connected)
            return io(QStringLiteral("no connection to the server within ") + QString::number(limits.connectSeconds)
                + seconds);
        return io(QStringLiteral("the server sent nothing for ") + QString::number(limits.stallSeconds) + seconds);
    case kCurlTooLarge:
    case kKilledByFileSizeLimit:
        return io(QStringLiteral("the download was larger than ") + formatBytes(limits.maxBytes));
    case kCurlWriteError:
        return io(QStringLiteral("the download could not be written to the disk"));
    case kCurlTooManyRedirects:
        return io(QStringLiteral("the server redirected more than ") + QString::number(limits.maxRedirects)
            + QStringLiteral(" times"));
    case kCurlPartialFile:
    case kCurlRecvError:
    case kCurlEmptyReply:
        if (record.attempts > 1)
            return io(QStringLiteral("the connection dropped ") + QString::number(record.attempts)
                + QStringLiteral(" times"));
        return io(QStringLiteral("the connection dropped"));
    case kCurlCannotResume:
        return io(QStringLiteral("the connection dropped, and the server cannot resume a download"));
    default:
        return io(QStringLiteral("curl failed with status ") + QString::number(*record.curlStatus));
    }
}

} // namespace tolvan
