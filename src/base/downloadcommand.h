#pragma once

#include "childprocess.h"
#include "hostplatform.h"

#include "result.h"

#include <QString>

#include <optional>

namespace tolvan {

// Pieces of bash that every generated download command is built from: the Wine runtime download
// and the Steam install use the same private folder and the same digest check. Build settings (a
// URL, a digest) reach bash through singleQuotedForBash(): a URL may hold "$" or "`", which
// double quotes would still expand; the configure step rejects quotes and white space anyway, so
// the quoting is the second line of defence, not the only one.

// Makes a private folder for one command's downloads and puts its path in $TP_TMP; a non-zero
// status when no folder could be made. A fixed name in the shared temporary folder could be
// planted as a link, swapped between check and use, or shared by two commands at once.
QString makePrivateTempFolder();

// Removes $TP_TMP when the command ends, whatever the outcome.
QString removePrivateTempFolderOnExit();

// A test that ends with a non-zero status unless the SHA-256 digest of the file that
// fileWord names equals digest (any letter case). fileWord is pasted as it stands, so it may be
// a quoted bash word with variables in it. sha256sum on Linux, shasum -a 256 on macOS; the file
// is read from standard input so that no file name reaches the tool's output.
QString sha256CheckCommand(const QString& fileWord, const QString& digest, HostPlatform platform);

// What keeps one download from hanging or filling the disk. Production uses the defaults; tests
// hand in shorter times and smaller caps.
struct DownloadLimits {
    // Longest wait for the connection to be made.
    int connectSeconds = 30;
    // A transfer that moves no byte for this long is given up.
    int stallSeconds = 30;
    // More than this many bytes and the download is given up: set per download, well above
    // the real size, so a server that streams without end cannot fill the disk.
    qint64 maxBytes = qint64(2) << 30;
    // How often a connection that dropped half-way is resumed where it broke off.
    int resumes = 3;
    int maxRedirects = 10;

    bool operator==(const DownloadLimits&) const = default;
};

// The report channel. A download command writes what the program watching it needs to know on
// file descriptor 3, one line each: where the file goes ("file PATH"), what each attempt came to
// ("http CODE CONNECT_TIME" from curl, then "end ATTEMPT STATUS"), "verified" once the digest
// matched, and "unpack DIR" for a staging folder it unpacks into. The parent runs the command in
// a process group of its own and reads the lines; nothing of this reaches the user's terminal.
inline constexpr int kDownloadReportFd = 3;

// Lines that announce the file a command downloads to, so its growth can be shown.
QString reportDownloadFile(const QString& fileWord);

// The download of urlWord into fileWord under limits, as one bash statement that ends with a
// zero status exactly when the whole file arrived: curl with a bounded connect time, a stall
// limit, a size cap (a declared length is refused at once; a stream without a declared length
// is cut off by a file-size limit of its own subshell), a bounded number of redirects, and up
// to limits.resumes resumptions of a connection that dropped half-way. Quiet: the watching
// program draws the progress and tells the reason.
QString limitedDownload(const QString& urlWord, const QString& fileWord, const DownloadLimits& limits);

// The curl options for limits, for fetches outside limitedDownload (an index page).
QString curlLimitOptions(const DownloadLimits& limits);

// A line on the report channel saying that the digest matched; joined with " && " after the
// check.
QString reportVerified();

// How many bytes of how many have arrived, and how fast.
struct DownloadProgress {
    qint64 bytes = 0;
    std::optional<qint64> total; // when the server said
    qint64 bytesPerSecond = 0;

    bool operator==(const DownloadProgress&) const = default;

    // 0 to 100 when the total is known.
    std::optional<int> percent() const;
    // "12.5 MiB of 200 MiB (6%), 1.2 MiB/s"; "12.5 MiB, 1.2 MiB/s" without a total.
    QString text() const;
};

// Sizes in the units people read: "512 bytes", "1.5 KiB", "2 GiB".
QString formatBytes(qint64 bytes);

// What the report channel of one download command said, and how the command ended.
struct DownloadRecord {
    QString file; // the file downloaded to
    QString unpackDir; // a staging folder it unpacked into
    int attempts = 0; // curl runs that ended
    std::optional<int> curlStatus; // of the last attempt
    int httpCode = 0; // of the last attempt; 0 when no answer came
    bool connected = false; // the last attempt reached the server
    bool verified = false;
    bool stopped = false; // ended by a stop request
    std::optional<int> exitStatus; // of bash, as a shell gives it
    std::optional<ProcessEnd> end; // how bash ended, all of it; nothing when it was left running

    // Takes one line of the report channel.
    void take(const QString& line);
    // The folder the file lies in: the command's private temporary folder.
    QString tempFolder() const;
};

// Why a download command that did not bring what it was to bring failed, in plain words
// ("the server sent nothing for 30 s", "HTTP 404"); Interrupted when it was stopped. Nothing
// when the record shows no fault of the download itself (the file arrived and matched).
std::optional<Failure> downloadFailure(const DownloadRecord& record, const DownloadLimits& limits);

} // namespace tolvan
