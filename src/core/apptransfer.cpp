#include "apptransfer.h"

#include "base/filecopy.h"
#include "base/filelock.h"
#include "base/fileops.h"
#include "base/fsname.h"
#include "base/platform.h"
#include "desktop/menuentry.h"
#include "library/appdiscovery.h"
#include "packer/bundle.h"
#include "packer/bundleformat.h"
#include "packer/bundlereader.h"
#include "packer/packoperation.h"
#include "wine/winediscovery.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QProcess>
#include <QRandomGenerator>
#include <QStorageInfo>

#include <archive.h>
#include <archive_entry.h>

#ifdef TOLVAN_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

namespace {

constexpr qint64 kChunk = 1024 * 1024;
// The registry files are a few MiB; a larger one is no registry file Wine wrote.
constexpr qint64 kRegistryLimit = 512LL * 1024 * 1024;
constexpr char kImportStagingPrefix[] = ".tolvan-import-";
constexpr char kImportStamp[] = ".tolvan-import-stamp";

QByteArray encoded(const QString& path)
{
    return encodeFsName(path);
}

bool isCancelled(const TransferControl& control)
{
    return control.cancelled && control.cancelled->load();
}

Failure stoppedFailure(const char* what)
{
    return Failure { FailureKind::Interrupted,
        QStringLiteral("the ") + QLatin1String(what) + QStringLiteral(" was stopped") };
}

Failure refused(const QString& why)
{
    return Failure { FailureKind::Refused, why };
}

// The same failure, its reason put in context, except a full disk, which says all there is.
Failure within(const QString& what, const Failure& failed)
{
    if (failed.kind == FailureKind::DiskFull || failed.kind == FailureKind::Interrupted)
        return failed;
    return Failure { failed.kind, what + QStringLiteral(" (") + failed.reason + QLatin1Char(')') };
}

// SHA-256 of what an app carries. OpenSSL's runs on the processor's SHA instructions, about ten
// times as fast as QCryptographicHash's portable code: on an app of gigabytes that is the
// difference between a transfer as fast as tar and one several times slower.
class Sha256 {
public:
#ifdef TOLVAN_HAVE_OPENSSL
    Sha256()
        : m_context(EVP_MD_CTX_new())
    {
        EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr);
    }
    ~Sha256()
    {
        EVP_MD_CTX_free(m_context);
    }
    void addData(const char* data, qint64 size)
    {
        EVP_DigestUpdate(m_context, data, size_t(size));
    }
    QByteArray hexResult()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context, digest, &length);
        return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
    }
#else
    void addData(const char* data, qint64 size)
    {
        m_hash.addData(QByteArrayView(data, size));
    }
    QByteArray hexResult()
    {
        return m_hash.result().toHex();
    }
#endif
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

private:
#ifdef TOLVAN_HAVE_OPENSSL
    EVP_MD_CTX* m_context;
#else
    QCryptographicHash m_hash { QCryptographicHash::Sha256 };
#endif
};

QString currentUserName()
{
    if (const passwd* user = ::getpwuid(::geteuid()); user && user->pw_name)
        return decodeFsName(QByteArray(user->pw_name));
    return qEnvironmentVariable("USER");
}

QString bundleNameOf(const QString& bundleRoot)
{
    QString name = QFileInfo(bundleRoot).fileName();
    if (name.endsWith(QStringLiteral(".app")))
        name.chop(4);
    return name;
}

// ---- export ----

// When the file was last written, to the nanosecond where the system tells it.
qint64 modifiedNs(const struct stat& info)
{
#ifdef __APPLE__
    return qint64(info.st_mtimespec.tv_sec) * 1000000000 + info.st_mtimespec.tv_nsec;
#else
    return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
#endif
}

// One item found under the bundle or the prefix, with what the archive needs to write it again.
struct Found {
    TransferEntry entry;
    QByteArray source; // its path on the disk (File and Folder)
};

struct Walk {
    QString user;
    QString home;
    bool withoutUserData = false;
    std::vector<Found> items;
    QStringList leftOut;
};

Result<> walkFolder(Walk& walk, const QByteArray& folder, const QString& inArchive, const QString& relative,
    bool isPrefix, const TransferControl& control)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return failure(within(decodeFsName(folder) + QStringLiteral(" could not be read"), fileFailure(errno)));
    QByteArrayList names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    // Sorted, so that one app gives the same manifest each time.
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : std::as_const(names)) {
        if (isCancelled(control))
            return failure(stoppedFailure("export"));
        const QString decoded = decodeFsName(name);
        const QString rel = relative.isEmpty() ? decoded : relative + QLatin1Char('/') + decoded;
        if (hasEscapedBytes(decoded))
            return failure(refused(QStringLiteral("the name of ") + rel
                + QStringLiteral(" is not UTF-8, and an exported app carries UTF-8 names only")));
        if (isPrefix && leftOutOfExport(rel, walk.withoutUserData))
            continue;
        const QByteArray path = folder + '/' + name;
        struct stat info { };
        if (::lstat(path.constData(), &info) != 0)
            return failure(within(decodeFsName(path) + QStringLiteral(" could not be read"), fileFailure(errno)));
        Found found;
        found.entry.path = inArchive + QLatin1Char('/') + decoded;
        found.entry.permissions = int(info.st_mode & 0777);
        found.source = path;
        if (S_ISDIR(info.st_mode)) {
            found.entry.type = TransferEntry::Type::Folder;
            walk.items.push_back(found);
            if (Result<> sub = walkFolder(walk, path, found.entry.path, rel, isPrefix, control); !sub)
                return sub;
        } else if (S_ISREG(info.st_mode)) {
            found.entry.type = TransferEntry::Type::File;
            found.entry.size = info.st_size;
            walk.items.push_back(found);
        } else if (S_ISLNK(info.st_mode)) {
            char target[PATH_MAX];
            const ssize_t length = ::readlink(path.constData(), target, sizeof target - 1);
            const QString to = length > 0 ? decodeFsName(QByteArray(target, length)) : QString();
            found.entry.type = TransferEntry::Type::Link;
            found.entry.target = to;
            found.entry.permissions = 0777;
            if (allowedLink(found.entry.path, to, walk.user, walk.home))
                walk.items.push_back(found);
            else
                walk.leftOut << rel;
        } else {
            walk.leftOut << rel;
        }
    }
    return {};
}

QString wineVersionOf(const QString& winePath)
{
    if (!checkWinePath(winePath))
        return {};
    // Wine answers --version at once, without starting a server or touching a prefix.
    QProcess wine;
    wine.setProgram(winePath);
    wine.setArguments({ QStringLiteral("--version") });
    wine.setStandardInputFile(QProcess::nullDevice());
    wine.setStandardErrorFile(QProcess::nullDevice());
    wine.start();
    if (!wine.waitForFinished(5000)) {
        wine.kill();
        wine.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(wine.readAllStandardOutput()).trimmed().left(200);
}

// Writes the archive: the manifest, then every item in the order of walk.
class ArchiveWriter {
public:
    ArchiveWriter()
        : m_archive(archive_write_new())
    {
    }
    ~ArchiveWriter() { archive_write_free(m_archive); }
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // The items, as pax tar compressed with zstd, into the open file fd.
    Result<> open(int fd)
    {
        if (archive_write_set_format_pax(m_archive) != ARCHIVE_OK
            || archive_write_add_filter_zstd(m_archive) != ARCHIVE_OK)
            return failure(error());
        // Level 3 is zstd's own default, the one `tar --zstd` uses. Several threads where this
        // libzstd has them; a build without them ignores the option.
        (void)archive_write_set_filter_option(m_archive, "zstd", "compression-level", "3");
        (void)archive_write_set_filter_option(m_archive, "zstd", "threads", "2");
        // The compressed stream reaches the file in writes of 1 MiB rather than tar's records of
        // 10 KiB: a thirtieth of the system calls, on the thread that also reads and hashes.
        archive_write_set_bytes_per_block(m_archive, int(kChunk));
        // Whole blocks, as tar writes them, and no padding of the last one beyond that.
        archive_write_set_bytes_in_last_block(m_archive, 1);
        if (archive_write_open_fd(m_archive, fd) != ARCHIVE_OK)
            return failure(error());
        return {};
    }

    // Bytes as they are, with no format around them, compressed with zstd into memory: one
    // zstd frame that a reader of the whole file decompresses as part of one stream.
    Result<> openFrame(QByteArray& frame)
    {
        m_memory = &frame;
        if (archive_write_set_format_raw(m_archive) != ARCHIVE_OK
            || archive_write_add_filter_zstd(m_archive) != ARCHIVE_OK)
            return failure(error());
        (void)archive_write_set_filter_option(m_archive, "zstd", "compression-level", "3");
        archive_write_set_bytes_in_last_block(m_archive, 1);
        if (archive_write_open(m_archive, this, nullptr, &ArchiveWriter::toMemory, nullptr) != ARCHIVE_OK)
            return failure(error());
        archive_entry* entry = archive_entry_new();
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_pathname(entry, "frame");
        const int status = archive_write_header(m_archive, entry);
        archive_entry_free(entry);
        if (status < ARCHIVE_WARN)
            return failure(error());
        return {};
    }

    // One tar item (its header, data and padding), uncompressed and without the end-of-archive
    // blocks that close() would add, into memory.
    Result<> openTarPiece(QByteArray& piece)
    {
        m_memory = &piece;
        if (archive_write_set_format_pax(m_archive) != ARCHIVE_OK)
            return failure(error());
        archive_write_set_bytes_per_block(m_archive, 0);
        if (archive_write_open(m_archive, this, nullptr, &ArchiveWriter::toMemory, nullptr) != ARCHIVE_OK)
            return failure(error());
        return {};
    }

    // The padding of the item written last, now, rather than with the next item or close().
    Result<> finishEntry()
    {
        if (archive_write_finish_entry(m_archive) != ARCHIVE_OK)
            return failure(error());
        return {};
    }

    Result<> header(const TransferEntry& item, qint64 mtime)
    {
        archive_entry* entry = archive_entry_new();
        const QByteArray path = item.path.toUtf8();
        archive_entry_update_pathname_utf8(entry, path.constData());
        archive_entry_set_mtime(entry, mtime, 0);
        archive_entry_set_perm(entry, mode_t(item.permissions));
        switch (item.type) {
        case TransferEntry::Type::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case TransferEntry::Type::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, item.size);
            break;
        case TransferEntry::Type::Link: {
            archive_entry_set_filetype(entry, AE_IFLNK);
            const QByteArray target = item.target.toUtf8();
            archive_entry_update_symlink_utf8(entry, target.constData());
            break;
        }
        }
        const int status = archive_write_header(m_archive, entry);
        archive_entry_free(entry);
        if (status < ARCHIVE_WARN)
            return failure(error());
        return {};
    }

    Result<> data(const char* bytes, qint64 size)
    {
        while (size > 0) {
            const la_ssize_t written = archive_write_data(m_archive, bytes, size_t(size));
            if (written <= 0)
                return failure(error());
            bytes += written;
            size -= written;
        }
        return {};
    }

    Result<> close()
    {
        if (archive_write_close(m_archive) != ARCHIVE_OK)
            return failure(error());
        return {};
    }

private:
    static la_ssize_t toMemory(archive*, void* self, const void* buffer, size_t length)
    {
        static_cast<ArchiveWriter*>(self)->m_memory->append(static_cast<const char*>(buffer), qsizetype(length));
        return la_ssize_t(length);
    }

    Failure error() const
    {
        const int code = archive_errno(m_archive);
        if (code > 0
            && (kindOfFileError(code) == FailureKind::DiskFull || kindOfFileError(code) == FailureKind::NotWritable))
            return fileFailure(code);
        const char* text = archive_error_string(m_archive);
        return Failure { FailureKind::Io,
            QStringLiteral("the file could not be written (")
                + (text ? QString::fromLocal8Bit(text) : describeFileError(code)) + QLatin1Char(')') };
    }

    archive* m_archive;
    QByteArray* m_memory = nullptr;
};

// Writes every item of walk, taking each file's digest from the very bytes written: one read
// of the app, and a file that changes meanwhile cannot give a digest of other bytes.
Result<> writeItems(ArchiveWriter& writer, Walk& walk, const TransferControl& control, qint64 total)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    qint64 done = 0;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (Found& found : walk.items) {
        if (isCancelled(control))
            return failure(stoppedFailure("export"));
        struct stat info { };
        int fd = -1;
        if (found.entry.type == TransferEntry::Type::File) {
            fd = ::open(found.source.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 || ::fstat(fd, &info) != 0) {
                const int error = errno;
                if (fd >= 0)
                    ::close(fd);
                return failure(
                    within(decodeFsName(found.source) + QStringLiteral(" could not be read"), fileFailure(error)));
            }
            if (!S_ISREG(info.st_mode) || info.st_size != found.entry.size) {
                ::close(fd);
                return failure(Failure { FailureKind::Io,
                    decodeFsName(found.source)
                        + QStringLiteral(" changed while it was exported; stop the app and export it again") });
            }
        }
        if (Result<> written = writer.header(found.entry, fd >= 0 ? qint64(info.st_mtime) : now); !written) {
            if (fd >= 0)
                ::close(fd);
            return written;
        }
        if (fd < 0)
            continue;
        qint64 left = found.entry.size;
        Result<> outcome;
        Sha256 hash;
        while (left > 0) {
            if (isCancelled(control)) {
                outcome = failure(stoppedFailure("export"));
                break;
            }
            const ssize_t got = ::read(fd, buffer.data(), size_t(std::min<qint64>(left, buffer.size())));
            if (got <= 0) {
                outcome = failure(Failure { FailureKind::Io,
                    decodeFsName(found.source)
                        + QStringLiteral(" changed while it was exported; stop the app and export it again") });
                break;
            }
            hash.addData(buffer.constData(), got);
            if (outcome = writer.data(buffer.constData(), got); !outcome)
                break;
            left -= got;
            done += got;
            if (control.progress)
                control.progress(std::min(done, total), total);
        }
        // A file that grew meanwhile would be cut at the size its header gave: refused too.
        struct stat after { };
        if (outcome
            && (::fstat(fd, &after) != 0 || after.st_size != found.entry.size || modifiedNs(after) != modifiedNs(info)))
            outcome = failure(Failure { FailureKind::Io,
                decodeFsName(found.source)
                    + QStringLiteral(" changed while it was exported; stop the app and export it again") });
        ::close(fd);
        if (!outcome)
            return outcome;
        found.entry.sha256 = hash.hexResult();
    }
    return writer.close();
}

// The manifest as the archive's first item: one zstd frame holding its tar item, which the
// frames of the other items follow in the same file (a zstd stream may be several frames, and
// every reader of .tar.zst reads them as one).
Result<QByteArray> manifestFrame(const QByteArray& json)
{
    QByteArray piece;
    qsizetype itemEnd = 0;
    {
        ArchiveWriter tar;
        if (Result<> opened = tar.openTarPiece(piece); !opened)
            return failure(opened.error());
        TransferEntry entry;
        entry.path = QLatin1String(kManifestEntry);
        entry.size = json.size();
        if (Result<> written = tar.header(entry, QDateTime::currentSecsSinceEpoch()); !written)
            return failure(written.error());
        if (Result<> written = tar.data(json.constData(), json.size()); !written)
            return failure(written.error());
        if (Result<> finished = tar.finishEntry(); !finished)
            return failure(finished.error());
        itemEnd = piece.size();
    }
    // What closing the piece appended (the end-of-archive blocks) goes: the items follow.
    if (itemEnd <= json.size() || itemEnd % 512 != 0)
        return failure(FailureKind::Io, QStringLiteral("the manifest could not be written"));
    piece.truncate(itemEnd);
    QByteArray frame;
    ArchiveWriter zstd;
    if (Result<> opened = zstd.openFrame(frame); !opened)
        return failure(opened.error());
    if (Result<> written = zstd.data(piece.constData(), piece.size()); !written)
        return failure(written.error());
    if (Result<> closed = zstd.close(); !closed)
        return failure(closed.error());
    return frame;
}

QString relativeInside(const QString& path, const QString& folder)
{
    if (path.startsWith(folder + QLatin1Char('/')))
        return path.mid(folder.size() + 1);
    return {};
}

// The app asked for first, then every other app on the Desktop that runs in its prefix: one
// without the other would lose its programs or its Windows.
QList<std::pair<QString, LauncherValues>> appsOfPrefix(
    const Paths& paths, const BundleInfo& bundle, const LauncherValues& values)
{
    QList<std::pair<QString, LauncherValues>> apps { { bundle.root, values } };
    for (const QByteArray& path : listPackedApps(paths).apps) {
        const BundleInfo other = Bundle(decodeFsName(path)).read();
        if (other.root == bundle.root || !other.values || other.values->prefixPath != values.prefixPath)
            continue;
        apps << std::pair { other.root, *other.values };
    }
    return apps;
}

// What the manifest says before the items are walked: whose the prefix is, where it lies, what
// it runs on. The Wine is asked its version here, once for the whole export.
TransferManifest manifestOf(const Paths& paths, const ExportRequest& request, const QString& user,
    const QString& prefix, const QString& winePath)
{
    TransferManifest manifest;
    manifest.user = user;
    manifest.home = paths.home;
    manifest.prefixPath = prefix;
    manifest.prefixName = QFileInfo(prefix).fileName();
    manifest.withoutUserData = request.withoutUserData;
    if (const Result<QByteArray> systemReg = readFileBelow(prefix, QStringLiteral("system.reg"), kRegistryLimit))
        manifest.architecture = registryArchitecture(*systemReg);
    manifest.wineVersion = wineVersionOf(winePath);
    return manifest;
}

// One app as the manifest lists it, refused when its name is not UTF-8 or it starts a program
// outside itself and its prefix, which the file could not carry.
Result<TransferApp> transferAppOf(const QString& root, const LauncherValues& launcher, const QString& prefix)
{
    TransferApp app;
    app.name = bundleNameOf(root);
    if (hasEscapedBytes(app.name))
        return failure(refused(QStringLiteral("the name of ") + root + QStringLiteral(" is not UTF-8")));
    app.mode = launcher.mode;
    app.settings = launcher.settings;
    app.arguments = launcher.arguments;
    app.workingDirectory = launcher.workingDirectory;
    app.winePath = launcher.winePath;
    if (const QString inBundle = relativeInside(launcher.executableCopyPath, root); !inBundle.isEmpty()) {
        app.program = inBundle;
    } else if (const QString inPrefix = relativeInside(launcher.executableCopyPath, prefix); !inPrefix.isEmpty()) {
        app.program = inPrefix;
        app.programInPrefix = true;
    } else {
        return failure(refused(app.name + QStringLiteral(" starts ") + launcher.executableCopyPath
            + QStringLiteral(", which lies outside the app and its prefix")));
    }
    return app;
}

// Every app into the manifest and every item of the apps, then of the prefix, into walk, in the
// order the archive holds them: each app's folder, what it holds, then the prefix's.
Result<> walkApps(Walk& walk, TransferManifest& manifest, const QList<std::pair<QString, LauncherValues>>& apps,
    const QString& prefix, mode_t prefixMode, const TransferControl& control)
{
    for (const auto& [root, launcher] : apps) {
        const Result<TransferApp> app = transferAppOf(root, launcher, prefix);
        if (!app)
            return failure(app.error());
        manifest.apps << *app;
        Found folder;
        folder.entry.type = TransferEntry::Type::Folder;
        folder.entry.path = QLatin1String(kAppsFolder) + QLatin1Char('/') + app->name + QStringLiteral(".app");
        folder.entry.permissions = 0755;
        walk.items.push_back(folder);
        if (Result<> walked = walkFolder(walk, encoded(root), folder.entry.path, QString(), false, control); !walked)
            return walked;
    }
    Found prefixFolder;
    prefixFolder.entry.type = TransferEntry::Type::Folder;
    prefixFolder.entry.path = QLatin1String(kPrefixFolder);
    prefixFolder.entry.permissions = int(prefixMode & 0777);
    walk.items.push_back(prefixFolder);
    return walkFolder(walk, encoded(prefix), prefixFolder.entry.path, QString(), true, control);
}

// The file asked for, made absolute: by default, or in a folder asked for, named after the
// main app.
QString exportFileName(const ExportRequest& request, const TransferManifest& manifest)
{
    QString output = request.outputFile;
    if (output.isEmpty())
        output = manifest.apps.first().name + QLatin1String(kTransferSuffix);
    if (QFileInfo(output).isDir())
        output += QLatin1Char('/') + manifest.apps.first().name + QLatin1String(kTransferSuffix);
    return QFileInfo(output).absoluteFilePath();
}

// The file an export writes. Written under a hidden name beside the file and renamed at the
// end: a reader never sees half a file under the name, and a failure or a stop leaves nothing.
// Where the system can, the file has no name at all until it is whole, so that not even a kill
// leaves half of one. Whatever has not taken its name when this goes is closed and removed.
class ExportFile {
public:
    ExportFile() = default;
    ~ExportFile() { discard(); }
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    Result<> open(const QString& output)
    {
        m_output = output;
        const QString folder = QFileInfo(output).absolutePath();
        m_base = encoded(folder + QStringLiteral("/.") + QFileInfo(output).fileName());
        m_fd = platform::openAnonymousFile(encoded(folder));
        m_anonymous = m_fd >= 0;
        if (!m_anonymous) {
            QByteArray pattern = m_base + ".XXXXXX";
            m_fd = ::mkstemp(pattern.data());
            if (m_fd < 0)
                return failure(within(QStringLiteral("the file could not be made in ") + folder, fileFailure(errno)));
            m_temporary = pattern;
        }
        ::fchmod(m_fd, 0644);
        return {};
    }

    int fd() const { return m_fd; }

    // The whole file gets a hidden name of its own first, then takes the name asked for,
    // replacing a file of that name in one step.
    Result<> name()
    {
        Result<> named = m_anonymous ? linkHidden() : Result<> {};
        ::close(m_fd);
        m_fd = -1;
        if (named && ::rename(m_temporary.constData(), encoded(m_output).constData()) != 0)
            named = failure(within(QStringLiteral("the file could not be named ") + m_output, fileFailure(errno)));
        if (named)
            m_temporary.clear();
        return named;
    }

private:
    Result<> linkHidden()
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_temporary = m_base + "." + QByteArray::number(QRandomGenerator::global()->generate(), 36);
            const int linkError = platform::linkAnonymousFile(m_fd, m_temporary);
            if (linkError == 0)
                return {};
            m_temporary.clear();
            if (linkError != EEXIST)
                return failure(
                    within(QStringLiteral("the file could not be named ") + m_output, fileFailure(linkError)));
        }
        return failure(FailureKind::Io, QStringLiteral("the file could not be named ") + m_output);
    }

    void discard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (!m_temporary.isEmpty())
            ::unlink(m_temporary.constData());
        m_temporary.clear();
    }

    QString m_output;
    QByteArray m_base;
    QByteArray m_temporary;
    int m_fd = -1;
    bool m_anonymous = false;
};

// The manifest comes first but needs the digests of everything after it, which are known
// only once the items are written. Its room is kept at the start instead of writing the
// items twice: the manifest's size is known now (every digest has the same length), and its
// compressed frame cannot pass the bound below. What its frame leaves of the room is one
// skippable frame, which every zstd reader passes over; unwritten, it takes no disk space.
qint64 manifestRoom(const TransferManifest& manifest, const Walk& walk)
{
    TransferManifest sized = manifest;
    for (const Found& found : walk.items) {
        TransferEntry entry = found.entry;
        if (entry.type == TransferEntry::Type::File)
            entry.sha256 = QByteArray(64, '0');
        sized.entries << entry;
    }
    const qint64 manifestBytes = manifestJson(sized).size();
    return manifestBytes + manifestBytes / 64 + 8192;
}

// The items after the room, compressed on zstd's threads, each file's digest put into walk.
Result<> writeArchive(int fd, Walk& walk, const TransferControl& control, qint64 bytes)
{
    ArchiveWriter writer;
    if (Result<> opened = writer.open(fd); !opened)
        return opened;
    return writeItems(writer, walk, control, bytes);
}

// The manifest's frame into the room at the start, and the skippable frame that fills the rest.
Result<> writeManifestHead(int fd, const TransferManifest& manifest, qint64 room)
{
    const Result<QByteArray> first = manifestFrame(manifestJson(manifest));
    if (!first)
        return failure(first.error());
    const qint64 gap = room - first->size() - 8;
    if (gap < 0)
        return failure(Failure { FailureKind::Io, QStringLiteral("the manifest did not fit its room in the file") });
    // A skippable frame: its magic number and the length of what follows, both little-endian.
    QByteArray skippable;
    for (const quint32 word : { quint32(0x184D2A50), quint32(gap) }) {
        for (int shift = 0; shift < 32; shift += 8)
            skippable += char((word >> shift) & 0xff);
    }
    const QByteArray head = *first + skippable;
    qint64 at = 0;
    while (at < head.size()) {
        const ssize_t done = ::pwrite(fd, head.constData() + at, size_t(head.size() - at), off_t(at));
        if (done < 0)
            return failure(within(QStringLiteral("the file could not be written"), fileFailure(errno)));
        at += done;
    }
    return {};
}

} // namespace

Result<Exported> exportApp(const Paths& paths, const ExportRequest& request, const TransferControl& control)
{
    const BundleInfo bundle = Bundle(request.bundlePath).read();
    const Result<LauncherValues> values = ourLauncherValues(bundle);
    if (!values)
        return failure(values.error());
    const QString prefix = values->prefixPath;
    struct stat prefixInfo { };
    if (::lstat(encoded(prefix).constData(), &prefixInfo) != 0 || !S_ISDIR(prefixInfo.st_mode))
        return failure(
            FailureKind::Missing, QStringLiteral("its Wine prefix ") + prefix + QStringLiteral(" is not there"));
    const QList<std::pair<QString, LauncherValues>> apps = appsOfPrefix(paths, bundle, *values);

    Walk walk;
    walk.user = request.user.isEmpty() ? currentUserName() : request.user;
    walk.home = paths.home;
    walk.withoutUserData = request.withoutUserData;
    TransferManifest manifest = manifestOf(paths, request, walk.user, prefix, values->winePath);
    if (Result<> walked = walkApps(walk, manifest, apps, prefix, prefixInfo.st_mode, control); !walked)
        return failure(walked.error());
    qint64 bytes = 0;
    for (const Found& found : walk.items)
        bytes += found.entry.size;
    if (control.progress)
        control.progress(0, bytes);

    const QString output = exportFileName(request, manifest);
    ExportFile file;
    if (Result<> opened = file.open(output); !opened)
        return failure(opened.error());
    const qint64 room = manifestRoom(manifest, walk);
    if (::lseek(file.fd(), room, SEEK_SET) != room)
        return failure(within(QStringLiteral("the file could not be written"), fileFailure(errno)));
    if (Result<> written = writeArchive(file.fd(), walk, control, bytes); !written)
        return failure(written.error());
    for (const Found& found : walk.items)
        manifest.entries << found.entry;
    if (Result<> head = writeManifestHead(file.fd(), manifest, room); !head)
        return failure(head.error());
    if (isCancelled(control))
        return failure(stoppedFailure("export"));
    if (control.durable && platform::flushToDisk(file.fd()) != 0)
        return failure(within(QStringLiteral("the file could not be saved to the disk"), fileFailure(errno)));
    if (Result<> named = file.name(); !named)
        return failure(named.error());
    return Exported { output, manifest, walk.leftOut };
}

// ---- import ----

namespace {

// The staging folder of one import, beside the prefixes, locked by its maker while it lives and
// removed whole when the import does not finish.
class ImportStaging {
public:
    ImportStaging() = default;
    ~ImportStaging()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.isEmpty())
            removeTreeMakingWritable(m_path);
    }
    ImportStaging(const ImportStaging&) = delete;
    ImportStaging& operator=(const ImportStaging&) = delete;

    Result<> make(const QString& prefixes)
    {
        for (int attempt = 0; attempt < 16; ++attempt) {
            QByteArray pattern
                = encoded(prefixes + QLatin1Char('/') + QLatin1String(kImportStagingPrefix) + QStringLiteral("XXXXXX"));
            if (!::mkdtemp(pattern.data()))
                return failure(
                    within(QStringLiteral("no staging folder could be made in ") + prefixes, fileFailure(errno)));
            m_lock = FileLock::tryTake(decodeFsName(pattern));
            struct stat held { };
            struct stat named { };
            if (m_lock.isHeld() && ::fstat(m_lock.fd(), &held) == 0 && held.st_nlink > 0
                && ::lstat(pattern.constData(), &named) == 0 && named.st_ino == held.st_ino
                && named.st_dev == held.st_dev) {
                const int stamp
                    = ::openat(m_lock.fd(), kImportStamp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (stamp < 0) {
                    const int error = errno;
                    ::rmdir(pattern.constData());
                    return failure(fileFailure(error));
                }
                ::close(stamp);
                m_path = decodeFsName(pattern);
                m_fd = ::open(pattern.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (m_fd < 0)
                    return failure(fileFailure(errno));
                return {};
            }
            m_lock.release();
        }
        return failure(FailureKind::Io, QStringLiteral("no staging folder could be made in ") + prefixes);
    }

    const QString& path() const { return m_path; }
    int fd() const { return m_fd; }

    // The folder that holds relative (its last name), opened without following any link on the
    // way; the last one opened is kept, as the items of one folder come one after another.
    int parentOf(const QString& relative, QString& name)
    {
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        name = relative.mid(slash + 1);
        const QString parent = slash < 0 ? QString() : relative.left(slash);
        if (parent == m_cachedPath && m_cachedFd >= 0)
            return m_cachedFd;
        if (m_cachedFd >= 0)
            ::close(m_cachedFd);
        m_cachedFd = -1;
        m_cachedPath.clear();
        int fd = ::dup(m_fd);
        if (!parent.isEmpty()) {
            for (const QString& part : parent.split(QLatin1Char('/'))) {
                const int next
                    = ::openat(fd, encoded(part).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                ::close(fd);
                if (next < 0)
                    return -1;
                fd = next;
            }
        }
        m_cachedFd = fd;
        m_cachedPath = parent;
        return fd;
    }

    void forgetParent()
    {
        if (m_cachedFd >= 0)
            ::close(m_cachedFd);
        m_cachedFd = -1;
        m_cachedPath.clear();
    }

    // Everything is in place: the folder and what little is left in it go, the lock with them.
    void finish()
    {
        forgetParent();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        removeTreeMakingWritable(m_path);
        m_path.clear();
        m_lock.release();
    }

private:
    QString m_path;
    FileLock m_lock;
    int m_fd = -1;
    QString m_cachedPath;
    int m_cachedFd = -1;
};

class ArchiveReader {
public:
    ArchiveReader()
        : m_archive(archive_read_new())
    {
        archive_read_support_filter_zstd(m_archive);
        archive_read_support_format_tar(m_archive);
    }
    ~ArchiveReader() { archive_read_free(m_archive); }
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    Result<> open(const QString& file)
    {
        const int fd = ::open(encoded(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                return failure(FailureKind::Missing, QStringLiteral("no such file: ") + file);
            return failure(within(file + QStringLiteral(" could not be read"), fileFailure(errno)));
        }
        struct stat info { };
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return failure(refused(file + QStringLiteral(" is not a regular file")));
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        m_fd = fd;
        if (archive_read_open_fd(m_archive, fd, 256 * 1024) != ARCHIVE_OK)
            return failure(damaged());
        return {};
    }

    archive* get() const { return m_archive; }

    Failure damaged() const
    {
        const char* text = archive_error_string(m_archive);
        return Failure { FailureKind::Io,
            QStringLiteral("the file is damaged or cut short")
                + (text ? QStringLiteral(" (") + QString::fromLocal8Bit(text) + QLatin1Char(')') : QString()) };
    }

    void closeFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    archive* m_archive;
    int m_fd = -1;
};

QString entryPath(archive_entry* entry)
{
    if (const char* utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char* raw = archive_entry_pathname(entry))
        return decodeFsName(QByteArray(raw));
    return {};
}

QString entryTarget(archive_entry* entry)
{
    if (const char* utf8 = archive_entry_symlink_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char* raw = archive_entry_symlink(entry))
        return decodeFsName(QByteArray(raw));
    return {};
}

// The manifest, read from the archive's first entry.
Result<TransferManifest> readManifest(ArchiveReader& reader)
{
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF)
        return failure(refused(QStringLiteral("the file is empty")));
    if (status < ARCHIVE_WARN)
        return failure(reader.damaged());
    if (entryPath(entry) != QLatin1String(kManifestEntry) || archive_entry_filetype(entry) != AE_IFREG
        || archive_entry_hardlink(entry))
        return failure(refused(QStringLiteral("it is no exported app: its first item is not the manifest")));
    if (archive_entry_size(entry) > kManifestLimit)
        return failure(refused(QStringLiteral("its manifest is larger than any app needs")));
    QByteArray json;
    char buffer[64 * 1024];
    for (;;) {
        const la_ssize_t got = archive_read_data(reader.get(), buffer, sizeof buffer);
        if (got < 0)
            return failure(reader.damaged());
        if (got == 0)
            break;
        json.append(buffer, got);
        if (json.size() > kManifestLimit)
            return failure(refused(QStringLiteral("its manifest is larger than any app needs")));
    }
    return parseManifest(json);
}

// One step of the import's pipeline on a thread of its own: the files' bytes pass through it in
// order, as each file's start, its chunks and its end, or a small file whole. The archive is
// decompressed on the caller's thread, while one stage writes the files and another hashes the
// large ones: decompressing, hashing and writing into the file system's cache cost about the
// same, so the three take the time of one. A chunk is shared between the stages, not copied.
// The first failure is kept and reported by failure() and finish(); what comes after it is
// passed over, but every start and end still reaches the step, so that what it opened it closes.
class ImportStage {
public:
    struct Job {
        enum Kind { Begin, Data, End, Whole, Stop } kind;
        int fd = -1; // Begin, Whole: the file to write, where the step writes
        QByteArray bytes = {}; // Data: the chunk; Whole: the file's bytes
        QByteArray digest = {}; // Begin, Whole: the SHA-256 expected, where the step hashes
        QString path = {}; // Begin, Whole: the item, for a message
    };
    // Does one job; true and failure set when it fails. skip says an earlier job failed.
    using Step = std::function<void(Job& job, bool skip, std::optional<Failure>& failure)>;

    explicit ImportStage(Step step)
        : m_step(std::move(step))
        , m_thread([this] { run(); })
    {
    }
    ~ImportStage() { (void)finish(); }
    ImportStage(const ImportStage&) = delete;
    ImportStage& operator=(const ImportStage&) = delete;

    void push(Job job)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // A few chunks ahead at most, so memory stays small whatever the file's size.
        m_space.wait(lock, [this] { return m_queuedBytes < 8 * kChunk; });
        m_queuedBytes += job.bytes.capacity();
        const bool stop = job.kind == Job::Stop;
        m_jobs.push_back(std::move(job));
        // Woken for a batch, not for each small file's job: a wake-up costs more than writing
        // a small file.
        if (stop || m_jobs.size() >= 32 || m_queuedBytes >= kChunk)
            m_ready.notify_one();
    }

    std::optional<Failure> failure()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_failure;
    }

    // Waits until everything handed over is done; the first failure, if any.
    Result<> finish()
    {
        if (m_thread.joinable()) {
            push(Job { Job::Stop });
            m_thread.join();
        }
        if (m_failure)
            return tolvan::failure(*m_failure);
        return {};
    }

private:
    void run()
    {
        for (;;) {
            Job job;
            bool failed = false;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                m_queuedBytes -= job.bytes.capacity();
                m_space.notify_one();
                failed = m_failure.has_value();
            }
            std::optional<Failure> why;
            m_step(job, failed, why);
            if (why) {
                const std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_failure)
                    m_failure = std::move(why);
            }
            if (job.kind == Job::Stop)
                return;
        }
    }

    Step m_step;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_space;
    std::deque<Job> m_jobs;
    qint64 m_queuedBytes = 0;
    std::optional<Failure> m_failure;
    std::thread m_thread; // last: it starts once everything it uses is made
};

// The stage that writes each file and closes it.
ImportStage::Step writingStep()
{
    return [fd = -1](ImportStage::Job& job, bool skip, std::optional<Failure>& failure) mutable {
        auto writeAll = [&] {
            for (qsizetype from = 0; !skip && fd >= 0 && from < job.bytes.size();) {
                const ssize_t put = ::write(fd, job.bytes.constData() + from, size_t(job.bytes.size() - from));
                if (put < 0) {
                    failure = within(QStringLiteral("the import could not be written"), fileFailure(errno));
                    return;
                }
                from += put;
            }
        };
        // Closed whatever came before; a failure to close counts only for a file still wanted.
        auto close = [&](bool wanted) {
            if (fd >= 0 && ::close(fd) != 0 && wanted && !skip && !failure)
                failure = within(QStringLiteral("the import could not be written"), fileFailure(errno));
            fd = -1;
        };
        switch (job.kind) {
        case ImportStage::Job::Begin:
            fd = job.fd;
            break;
        case ImportStage::Job::Data:
            writeAll();
            break;
        case ImportStage::Job::Whole: {
            fd = job.fd;
            Sha256 hash;
            hash.addData(job.bytes.constData(), job.bytes.size());
            if (!skip && hash.hexResult() != job.digest)
                failure = refused(QStringLiteral("its checksum differs from its manifest's: ") + job.path);
            else
                writeAll();
            close(true);
            break;
        }
        case ImportStage::Job::End:
            close(true);
            break;
        case ImportStage::Job::Stop:
            close(false);
            break;
        }
    };
}

// The stage that hashes each file and compares its digest with the manifest's.
ImportStage::Step checkingStep()
{
    return [hash = std::shared_ptr<Sha256>(), expected = QByteArray(), path = QString()](
               ImportStage::Job& job, bool skip, std::optional<Failure>& failure) mutable {
        switch (job.kind) {
        case ImportStage::Job::Begin:
            hash = std::make_shared<Sha256>();
            expected = job.digest;
            path = job.path;
            break;
        case ImportStage::Job::Data:
            if (!skip && hash)
                hash->addData(job.bytes.constData(), job.bytes.size());
            break;
        case ImportStage::Job::End:
            if (!skip && hash && hash->hexResult() != expected)
                failure = refused(QStringLiteral("its checksum differs from its manifest's: ") + path);
            hash.reset();
            break;
        case ImportStage::Job::Whole: // hashed where it is written
        case ImportStage::Job::Stop:
            break;
        }
    };
}

// What one extraction keeps from item to item: where each item stands in the manifest, the
// bundle folders the apps' items must lie in, which items came already (each may come once),
// and the bytes written so far, for the progress.
struct Extraction {
    const TransferManifest& manifest;
    QHash<QString, qsizetype> index;
    QStringList bundleFolders;
    std::vector<bool> seen;
    qint64 total = 0;
    qint64 done = 0;

    explicit Extraction(const TransferManifest& listed)
        : manifest(listed)
        , seen(size_t(listed.entries.size()), false)
        , total(listed.totalBytes())
    {
        index.reserve(manifest.entries.size());
        for (qsizetype i = 0; i < manifest.entries.size(); ++i)
            index.insert(manifest.entries.at(i).path, i);
        for (const TransferApp& app : manifest.apps)
            bundleFolders << QLatin1String(kAppsFolder) + QLatin1Char('/') + app.name + QStringLiteral(".app");
    }
};

// The two stages of an extraction, the writing one made first; on the way out the checking one
// is joined first, then the writing one, which closes what it opened.
struct ImportStages {
    ImportStage writer { writingStep() };
    ImportStage checker { checkingStep() };
};

// The item of the archive's header, refused unless its manifest lists it once, at a path inside
// the app's folders, as a file, a folder or a link of the type listed; its place in the manifest.
Result<qsizetype> matchListed(Extraction& extraction, archive_entry* entry, QString& path)
{
    path = entryPath(entry);
    const auto type = archive_entry_filetype(entry);
    // tar writes a folder's name with a "/" at its end.
    if (type == AE_IFDIR && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path == QLatin1String(kManifestEntry))
        return failure(refused(QStringLiteral("it holds a second manifest")));
    if (Result<> checked = checkEntryPath(path, extraction.bundleFolders); !checked)
        return failure(checked.error());
    if (archive_entry_hardlink(entry))
        return failure(refused(QStringLiteral("it holds a hard link: ") + path));
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
        return failure(refused(QStringLiteral("it holds a device, a named pipe or a socket: ") + path));
    const auto at = extraction.index.constFind(path);
    if (at == extraction.index.constEnd())
        return failure(refused(QStringLiteral("it holds an item that its manifest does not list: ") + path));
    if (extraction.seen[size_t(*at)])
        return failure(refused(QStringLiteral("it holds an item twice: ") + path));
    extraction.seen[size_t(*at)] = true;
    const TransferEntry& listed = extraction.manifest.entries.at(*at);
    const bool sameType = (type == AE_IFREG && listed.type == TransferEntry::Type::File)
        || (type == AE_IFDIR && listed.type == TransferEntry::Type::Folder)
        || (type == AE_IFLNK && listed.type == TransferEntry::Type::Link);
    if (!sameType)
        return failure(refused(QStringLiteral("it holds an item that differs from its manifest: ") + path));
    return *at;
}

// One file's bytes from the archive into a new file name in the folder parent, never through a
// link and never over a file there. A large one passes through both stages chunk by chunk; one
// of a chunk at most (most of a prefix's files) is read whole and handed to the writing stage in
// one job, which hashes it too: its trip through both stages would cost more than hashing it
// there. Refused when it holds more or less than its manifest lists.
Result<> extractFile(ArchiveReader& reader, Extraction& extraction, ImportStages& stages, archive_entry* entry,
    int parent, const QString& name, const QString& path, const TransferEntry& listed, const TransferControl& control)
{
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > listed.size)
        return failure(refused(QStringLiteral("it holds more than its manifest says: ") + path));
    const QByteArray nameBytes = encoded(name);
    auto create = [&]() -> int {
        return ::openat(parent, nameBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
            mode_t((listed.permissions | 0600) & 0777));
    };
    const bool small = listed.size <= kChunk;
    if (!small) {
        const int fd = create();
        if (fd < 0)
            return failure(within(QStringLiteral("the import could not be written"), fileFailure(errno)));
        stages.writer.push(ImportStage::Job { ImportStage::Job::Begin, fd });
        stages.checker.push(ImportStage::Job { ImportStage::Job::Begin, -1, {}, listed.sha256, path });
    }
    QByteArray whole;
    qint64 written = 0;
    for (;;) {
        if (isCancelled(control))
            return failure(stoppedFailure("import"));
        // A small file's buffer is its size and one byte more, which shows a file longer than
        // listed: no more memory than its bytes need while it waits to be written.
        QByteArray chunk(small ? qsizetype(listed.size - written + 1) : qsizetype(kChunk), Qt::Uninitialized);
        const la_ssize_t got = archive_read_data(reader.get(), chunk.data(), size_t(chunk.size()));
        if (got < 0)
            return failure(reader.damaged());
        if (got == 0)
            break;
        written += got;
        if (written > listed.size)
            return failure(refused(QStringLiteral("it holds more than its manifest says: ") + path));
        chunk.truncate(got);
        if (small) {
            if (whole.isEmpty())
                whole = std::move(chunk);
            else
                whole.append(chunk);
        } else {
            stages.checker.push(ImportStage::Job { ImportStage::Job::Data, -1, chunk });
            stages.writer.push(ImportStage::Job { ImportStage::Job::Data, -1, std::move(chunk) });
        }
        extraction.done += got;
        if (control.progress)
            control.progress(std::min(extraction.done, extraction.total), extraction.total);
    }
    if (!small) {
        stages.writer.push(ImportStage::Job { ImportStage::Job::End });
        stages.checker.push(ImportStage::Job { ImportStage::Job::End });
    }
    if (written != listed.size)
        return failure(refused(QStringLiteral("it holds less than its manifest says: ") + path));
    if (small) {
        const int fd = create();
        if (fd < 0)
            return failure(within(QStringLiteral("the import could not be written"), fileFailure(errno)));
        stages.writer.push(ImportStage::Job { ImportStage::Job::Whole, fd, std::move(whole), listed.sha256, path });
    }
    return {};
}

// One item of the archive, checked against the manifest, into staging. A link is not made: the
// only ones allowed are made anew afterwards. After a file, a failure either stage met so far
// stops the extraction rather than the next item being read.
Result<> extractItem(ArchiveReader& reader, ImportStaging& staging, Extraction& extraction, ImportStages& stages,
    archive_entry* entry, const TransferControl& control)
{
    QString path;
    const Result<qsizetype> at = matchListed(extraction, entry, path);
    if (!at)
        return failure(at.error());
    const TransferEntry& listed = extraction.manifest.entries.at(*at);
    if (listed.type == TransferEntry::Type::Link) {
        if (entryTarget(entry) != listed.target)
            return failure(refused(QStringLiteral("it holds a link that differs from its manifest: ") + path));
        return {};
    }
    QString name;
    const int parent = staging.parentOf(path, name);
    if (parent < 0)
        return failure(refused(QStringLiteral("it holds an item whose folder is not a folder: ") + path));
    if (listed.type == TransferEntry::Type::Folder) {
        if (::mkdirat(parent, encoded(name).constData(), mode_t((listed.permissions | 0700) & 0777)) != 0)
            return failure(within(QStringLiteral("the import could not be written"), fileFailure(errno)));
        return {};
    }
    if (Result<> extracted = extractFile(reader, extraction, stages, entry, parent, name, path, listed, control);
        !extracted)
        return extracted;
    for (ImportStage* stage : { &stages.checker, &stages.writer }) {
        if (std::optional<Failure> failed = stage->failure())
            return failure(*failed);
    }
    return {};
}

// Extracts every item after the manifest into staging, each checked against the manifest, and
// waits for both stages to finish; refused when an item the manifest lists did not come.
Result<> extractItems(
    ArchiveReader& reader, ImportStaging& staging, const TransferManifest& manifest, const TransferControl& control)
{
    Extraction extraction(manifest);
    if (::mkdirat(staging.fd(), kAppsFolder, 0700) != 0)
        return failure(fileFailure(errno));
    ImportStages stages;
    for (;;) {
        if (isCancelled(control))
            return failure(stoppedFailure("import"));
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return failure(reader.damaged());
        if (Result<> extracted = extractItem(reader, staging, extraction, stages, entry, control); !extracted)
            return extracted;
    }
    for (ImportStage* stage : { &stages.checker, &stages.writer }) {
        if (Result<> finished = stage->finish(); !finished)
            return finished;
    }
    staging.forgetParent();
    const qsizetype missing = std::count(extraction.seen.begin(), extraction.seen.end(), false);
    if (missing > 0)
        return failure(FailureKind::Io,
            QStringLiteral("the file is cut short: ") + QString::number(missing)
                + QStringLiteral(" item(s) that its manifest lists are missing"));
    return {};
}

// Writes a file of the staging folder whole, replacing what was there, following no link at its
// end. Not flushed on its own: nothing sees the staging folder until it is put in place, and
// one flush of the whole import comes before that; an fsync here would wait, on a journalling
// file system, for every byte extracted so far.
Result<> writeStaged(const QString& path, const QByteArray& data, mode_t permissions = 0644)
{
    const int fd
        = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (fd < 0)
        return failure(fileFailure(errno));
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t put = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (put < 0) {
            const int error = errno;
            ::close(fd);
            return failure(fileFailure(error));
        }
        done += put;
    }
    ::fchmod(fd, permissions);
    if (::close(fd) != 0)
        return failure(fileFailure(errno));
    return {};
}

// A path string of the exporting machine as it reads on this one.
QString rewritten(QString text, const QList<std::pair<QString, QString>>& paths)
{
    QByteArray bytes = text.toUtf8();
    for (const auto& [from, to] : paths)
        bytes = replaceWholePaths(bytes, from.toUtf8(), to.toUtf8());
    return QString::fromUtf8(bytes);
}

} // namespace

int sweepImportStaging(const Paths& paths)
{
    const QByteArray folder = encoded(paths.prefixesDir());
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return 0;
    QByteArrayList candidates;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith(kImportStagingPrefix) && name.size() == qsizetype(sizeof kImportStagingPrefix) - 1 + 6)
            candidates << folder + '/' + name;
    }
    ::closedir(dir);
    int swept = 0;
    for (const QByteArray& path : std::as_const(candidates)) {
        struct stat info { };
        if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        FileLock owner = FileLock::tryTake(decodeFsName(path));
        if (!owner.isHeld())
            continue; // an import is working in it
        struct stat stamp { };
        if (::fstatat(owner.fd(), kImportStamp, &stamp, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(stamp.st_mode))
            continue; // not one of ours, whatever its name
        if (removeTreeMakingWritable(decodeFsName(path)) == 0)
            ++swept;
    }
    return swept;
}

Result<TransferManifest> readTransferManifest(const QString& file)
{
    ArchiveReader reader;
    if (Result<> opened = reader.open(file); !opened)
        return failure(opened.error());
    return readManifest(reader);
}

namespace {

// What the steps of one import hand on to each other: the names the apps and the prefix take
// here, and where they go.
struct ImportPlan {
    QString mainName; // the main app's name in the file
    QString newMain; // and here
    QString prefixName;
    QString prefix;
    QStringList names; // each app's name here, in the manifest's order
    QString user; // this machine's user, whose folder the old user's becomes
};

// A prefix of an architecture this machine's Wine cannot run is refused before anything is made.
Result<> checkArchitecture(const Paths& paths, const TransferManifest& manifest)
{
    if (manifest.architecture == QLatin1String("win32")) {
        if (!findWine32(paths))
            return failure(
                refused(QStringLiteral("it holds a 32-bit (win32) prefix, and no Wine that runs one is installed (")
                    + wine32InstallHint() + QLatin1Char(')')));
    } else if (!manifest.architecture.isEmpty() && manifest.architecture != QLatin1String("win64")) {
        return failure(refused(QStringLiteral("it holds a prefix for ") + manifest.architecture
            + QStringLiteral(", which the Wine of this machine cannot run")));
    }
    return {};
}

// The names the apps and the prefix take here: their own, or under the new name the main app's,
// "Old - X" becoming "New - X".
Result<ImportPlan> planImport(const Paths& paths, const ImportRequest& request, const TransferManifest& manifest)
{
    ImportPlan plan;
    plan.mainName = manifest.apps.first().name;
    plan.newMain = plan.mainName;
    if (!request.newName.isEmpty()) {
        plan.newMain = bundleNameFor(request.newName, QString());
        if (hasEscapedBytes(plan.newMain) || plan.newMain.trimmed().isEmpty())
            return failure(refused(QStringLiteral("the name is not usable: ") + request.newName));
    }
    plan.prefixName = request.newName.isEmpty() ? manifest.prefixName : plan.newMain;
    plan.prefix = paths.prefixesDir() + QLatin1Char('/') + plan.prefixName;
    for (const TransferApp& app : manifest.apps) {
        if (app.name == plan.mainName)
            plan.names << plan.newMain;
        else if (app.name.startsWith(plan.mainName + QStringLiteral(" - ")))
            plan.names << plan.newMain + app.name.mid(plan.mainName.size());
        else
            plan.names << app.name;
    }
    if (QStringList unique = plan.names; unique.removeDuplicates() > 0)
        return failure(refused(QStringLiteral("under the name ") + plan.newMain
            + QStringLiteral(" two of its apps would have one name; choose another")));
    plan.user = request.user.isEmpty() ? currentUserName() : request.user;
    return plan;
}

// Whether the apps' names and the prefix's are free here; asked before the locks, under them,
// and again before the apps are put in place.
Result<> checkNamesFree(const Paths& paths, const ImportPlan& plan)
{
    for (const QString& name : plan.names) {
        struct stat info { };
        const QString bundle = bundleLocation(paths.home, name).root;
        if (::lstat(encoded(bundle).constData(), &info) == 0)
            return failure(refused(QStringLiteral("an app named ") + name
                + QStringLiteral(" is on the Desktop already; import it under another name (--name NEW)")));
    }
    struct stat info { };
    if (::lstat(encoded(plan.prefix).constData(), &info) == 0)
        return failure(
            refused(QStringLiteral("a Wine prefix named ") + plan.prefixName + QStringLiteral(" exists already in ")
                + paths.prefixesDir() + QStringLiteral("; import it under another name (--name NEW)")));
    return {};
}

// The locks of every name the import takes, held until the apps are in place, so that no pack of
// one of these names comes between; taken in one order, so that two imports never wait on each
// other.
Result<std::vector<FileLock>> lockNames(const Paths& paths, const ImportPlan& plan, const TransferControl& control)
{
    if (int error = makeDirectories(paths.supportDir() + QStringLiteral("/locks")); error != 0)
        return failure(within(QStringLiteral("the support folder could not be written to"), fileFailure(error)));
    // By the lock files, not the names: on a Desktop that does not tell case apart two names
    // can share one, and a second flock of it from this process would wait for ever.
    QStringList lockFiles;
    for (const QString& name : plan.names)
        lockFiles << nameLockPath(paths, name);
    lockFiles << nameLockPath(paths, plan.prefixName);
    lockFiles.removeDuplicates();
    std::sort(lockFiles.begin(), lockFiles.end());
    std::vector<FileLock> locks;
    for (const QString& lockFile : std::as_const(lockFiles)) {
        Result<FileLock> lock = FileLock::waitFor(lockFile, control.cancelled);
        if (!lock)
            return failure(lock.error().kind == FailureKind::Interrupted ? stoppedFailure("import") : lock.error());
        locks.push_back(std::move(*lock));
    }
    return locks;
}

// A file that promises more than the disk holds (a bomb whose manifest is honest about it) is
// refused before a byte is written, rather than filling the disk for every other program until
// the extraction fails.
Result<> checkRoom(const Paths& paths, const TransferManifest& manifest)
{
    const QStorageInfo disk(paths.prefixesDir());
    if (!disk.isValid() || disk.bytesAvailable() < 0)
        return {};
    const qint64 needed = manifest.totalBytes();
    if (needed <= disk.bytesAvailable())
        return {};
    const QLocale c = QLocale::c();
    return failure(Failure { FailureKind::DiskFull,
        QStringLiteral("it needs ") + c.formattedDataSize(needed, 1, QLocale::DataSizeTraditionalFormat)
            + QStringLiteral(" and the disk of the prefixes has ")
            + c.formattedDataSize(disk.bytesAvailable(), 1, QLocale::DataSizeTraditionalFormat)
            + QStringLiteral(" free") });
}

// The staged prefix made this user's: the old user's folder renamed to this user's (Wine finds
// it by the user's name), the links of the user's folders made anew into this home, and
// dosdevices, which was left out of the file, as Wine makes it in a new prefix.
Result<> adoptUser(const Paths& paths, const ImportPlan& plan, const TransferManifest& manifest, ImportStaging& staging)
{
    const QString stagedPrefix = staging.path() + QLatin1Char('/') + QLatin1String(kPrefixFolder);
    const QString users = stagedPrefix + QStringLiteral("/drive_c/users/");
    const QString& user = plan.user;
    if (user != manifest.user && !user.isEmpty() && !user.contains(QLatin1Char('/'))) {
        struct stat info { };
        if (::lstat(encoded(users + manifest.user).constData(), &info) == 0 && S_ISDIR(info.st_mode)
            && ::lstat(encoded(users + user).constData(), &info) != 0)
            ::rename(encoded(users + manifest.user).constData(), encoded(users + user).constData());
    }
    const QString oldUsersLink
        = QLatin1String(kPrefixFolder) + QStringLiteral("/drive_c/users/") + manifest.user + QLatin1Char('/');
    for (const TransferEntry& entry : manifest.entries) {
        if (entry.type != TransferEntry::Type::Link || !entry.path.startsWith(oldUsersLink))
            continue;
        const QString relative = QLatin1String(kPrefixFolder) + QStringLiteral("/drive_c/users/") + user
            + QLatin1Char('/') + entry.path.mid(oldUsersLink.size());
        const QString target = paths.home + entry.target.mid(manifest.home.size());
        QString name;
        const int parent = staging.parentOf(relative, name);
        if (parent < 0 || ::symlinkat(encoded(target).constData(), parent, encoded(name).constData()) != 0)
            return failure(within(
                QStringLiteral("the link of ") + relative + QStringLiteral(" could not be made"), fileFailure(errno)));
    }
    staging.forgetParent();
    // C: is the prefix's drive_c, Z: the root.
    const QByteArray dosdevices = encoded(stagedPrefix + QStringLiteral("/dosdevices"));
    if (::mkdir(dosdevices.constData(), 0755) != 0 || ::symlink("../drive_c", (dosdevices + "/c:").constData()) != 0
        || ::symlink("/", (dosdevices + "/z:").constData()) != 0)
        return failure(within(QStringLiteral("the drives of the prefix could not be made"), fileFailure(errno)));
    return {};
}

// Paths of the exporting machine and what they are here: the bundles and the prefix first, as
// they lie inside the old home.
QList<std::pair<QString, QString>> movesOf(const Paths& paths, const ImportPlan& plan, const TransferManifest& manifest)
{
    QList<std::pair<QString, QString>> moves;
    for (qsizetype i = 0; i < manifest.apps.size(); ++i) {
        const QString oldRoot
            = manifest.home + QStringLiteral("/Desktop/") + manifest.apps.at(i).name + QStringLiteral(".app");
        moves << std::pair { oldRoot, bundleLocation(paths.home, plan.names.at(i)).root };
    }
    moves << std::pair { manifest.prefixPath, plan.prefix };
    moves << std::pair { manifest.home, paths.home };
    return moves;
}

// The registry files of the staged prefix, their old paths and user made this machine's.
Result<> rewriteRegistries(const QString& stagedPrefix, const QList<std::pair<QString, QString>>& moves,
    const TransferManifest& manifest, const QString& user)
{
    QStringList registries;
    if (DIR* dir = ::opendir(encoded(stagedPrefix).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name.endsWith(".reg"))
                registries << decodeFsName(name);
        }
        ::closedir(dir);
    }
    for (const QString& registry : std::as_const(registries)) {
        const Result<QByteArray> text = readFileBelow(stagedPrefix, registry, kRegistryLimit);
        if (!text)
            continue; // a folder or a link of that name is nothing Wine reads
        const QByteArray changed = rewriteRegistry(*text, moves, manifest.user, user);
        if (changed == *text)
            continue;
        if (Result<> written = writeStaged(stagedPrefix + QLatin1Char('/') + registry, changed); !written)
            return failure(within(registry + QStringLiteral(" could not be written"), written.error()));
    }
    return {};
}

// The staged launchers, their paths made this machine's and a Wine of this machine where theirs
// is not here, and the bundles renamed in their Info.plist; what an app lacks here goes into notes.
Result<> rewriteLaunchers(const Paths& paths, const ImportPlan& plan, const TransferManifest& manifest,
    const ImportStaging& staging, const QList<std::pair<QString, QString>>& moves, QStringList& notes)
{
    const std::optional<QString> foundWine = findWine(paths);
    for (qsizetype i = 0; i < manifest.apps.size(); ++i) {
        const QString staged = staging.path() + QLatin1Char('/') + QLatin1String(kAppsFolder) + QLatin1Char('/')
            + manifest.apps.at(i).name + QStringLiteral(".app");
        const Bundle bundle(staged);
        const Result<QByteArray> script
            = readFileBelow(staged, QLatin1String(Bundle::kLauncherPath), Bundle::kLauncherReadLimit);
        std::optional<LauncherValues> values = script ? parseLauncherScript(*script) : std::nullopt;
        if (!values)
            return failure(refused(QStringLiteral("the launcher of ") + manifest.apps.at(i).name
                + QStringLiteral(" was not written by TolvanPacker")));
        values->prefixPath = plan.prefix;
        values->executableCopyPath = rewritten(values->executableCopyPath, moves);
        values->workingDirectory = rewritten(values->workingDirectory, moves);
        for (QString& word : values->arguments)
            word = rewritten(word, moves);
        for (QString& word : values->settings.arguments)
            word = rewritten(word, moves);
        for (EnvironmentVariable& variable : values->settings.environment)
            variable.value = rewritten(variable.value, moves);
        if (!checkWinePath(values->winePath)) {
            // The exporting machine's Wine is not here: the one this machine has takes over.
            values->settings.wineChosen = false;
            if (foundWine)
                values->winePath = *foundWine;
            else
                notes << plan.names.at(i) + QStringLiteral(" needs a Wine, and none was found here: install one");
        }
        if (Result<> written = writeStaged(bundle.packedLauncher(), launcherScript(*values), 0755); !written)
            return failure(within(QStringLiteral("the launcher could not be written"), written.error()));
        if (plan.names.at(i) != manifest.apps.at(i).name) {
            if (Result<> written = writeStaged(bundle.infoPlist(), infoPlist(newBundleUuid(), plan.names.at(i)));
                !written)
                return failure(within(QStringLiteral("Info.plist could not be written"), written.error()));
        }
    }
    return {};
}

// Into place: the prefix first, then each bundle; a step that fails takes back those before it,
// so the Desktop and the prefixes folder are as they were. The bundles put in place go into
// imported.
Result<> putInPlace(const Paths& paths, const ImportPlan& plan, const TransferManifest& manifest,
    const ImportStaging& staging, Imported& imported)
{
    if (int error = makeDirectories(paths.desktop()); error != 0)
        return failure(within(QStringLiteral("the Desktop could not be made"), fileFailure(error)));
    QList<std::pair<QByteArray, QByteArray>> placed;
    auto takeBack = [&placed] {
        for (auto it = placed.crbegin(); it != placed.crend(); ++it)
            ::rename(it->second.constData(), it->first.constData());
    };
    const QByteArray stagedPrefix = encoded(staging.path() + QLatin1Char('/') + QLatin1String(kPrefixFolder));
    if (::rename(stagedPrefix.constData(), encoded(plan.prefix).constData()) != 0)
        return failure(within(QStringLiteral("the prefix could not be put in place"), fileFailure(errno)));
    placed << std::pair { stagedPrefix, encoded(plan.prefix) };
    for (qsizetype i = 0; i < manifest.apps.size(); ++i) {
        const QByteArray from = encoded(staging.path() + QLatin1Char('/') + QLatin1String(kAppsFolder)
            + QLatin1Char('/') + manifest.apps.at(i).name + QStringLiteral(".app"));
        const QByteArray to = encoded(bundleLocation(paths.home, plan.names.at(i)).root);
        struct stat info { };
        const int error = ::lstat(to.constData(), &info) == 0 ? EEXIST
            : ::rename(from.constData(), to.constData()) != 0 ? errno
                                                              : 0;
        if (error != 0) {
            takeBack();
            imported.bundles.clear();
            return failure(within(plan.names.at(i) + QStringLiteral(".app could not be put on the Desktop"),
                error == EXDEV
                    ? Failure { FailureKind::Io, QStringLiteral("the Desktop is on another disk than the prefixes") }
                    : fileFailure(error)));
        }
        placed << std::pair { from, to };
        imported.bundles << decodeFsName(to);
    }
    return {};
}

} // namespace

QString importNameInUse(const Paths& paths, const TransferManifest& manifest, const QString& newName)
{
    const QString mainName = manifest.apps.first().name;
    const QString main = newName.isEmpty() ? mainName : bundleNameFor(newName, QString());
    for (const TransferApp& app : manifest.apps) {
        QString name = app.name;
        if (name == mainName)
            name = main;
        else if (name.startsWith(mainName + QStringLiteral(" - ")))
            name = main + name.mid(mainName.size());
        if (pathTaken(bundleLocation(paths.home, name).root))
            return name;
    }
    const QString prefixName = newName.isEmpty() ? manifest.prefixName : main;
    if (pathTaken(paths.prefixesDir() + QLatin1Char('/') + prefixName))
        return prefixName;
    return {};
}

Result<Imported> importApp(const Paths& paths, const ImportRequest& request, const TransferControl& control)
{
    ArchiveReader reader;
    if (Result<> opened = reader.open(request.file); !opened)
        return failure(opened.error());
    const Result<TransferManifest> read = readManifest(reader);
    if (!read)
        return failure(read.error());
    const TransferManifest& manifest = *read;
    if (Result<> runnable = checkArchitecture(paths, manifest); !runnable)
        return failure(runnable.error());
    const Result<ImportPlan> planned = planImport(paths, request, manifest);
    if (!planned)
        return failure(planned.error());
    const ImportPlan& plan = *planned;
    if (Result<> free = checkNamesFree(paths, plan); !free)
        return failure(free.error());
    const Result<std::vector<FileLock>> locks = lockNames(paths, plan, control);
    if (!locks)
        return failure(locks.error());
    if (Result<> free = checkNamesFree(paths, plan); !free)
        return failure(free.error());

    if (int error = makeDirectories(paths.prefixesDir()); error != 0)
        return failure(within(QStringLiteral("the prefixes folder could not be made"), fileFailure(error)));
    sweepImportStaging(paths);
    if (Result<> room = checkRoom(paths, manifest); !room)
        return failure(room.error());
    ImportStaging staging;
    if (Result<> made = staging.make(paths.prefixesDir()); !made)
        return failure(made.error());
    if (Result<> extracted = extractItems(reader, staging, manifest, control); !extracted)
        return failure(extracted.error());
    reader.closeFd();

    Imported imported;
    imported.manifest = manifest;
    const QString stagedPrefix = staging.path() + QLatin1Char('/') + QLatin1String(kPrefixFolder);
    if (Result<> adopted = adoptUser(paths, plan, manifest, staging); !adopted)
        return failure(adopted.error());
    const QList<std::pair<QString, QString>> moves = movesOf(paths, plan, manifest);
    if (Result<> registries = rewriteRegistries(stagedPrefix, moves, manifest, plan.user); !registries)
        return failure(registries.error());
    if (Result<> launchers = rewriteLaunchers(paths, plan, manifest, staging, moves, imported.notes); !launchers)
        return failure(launchers.error());
    if (isCancelled(control))
        return failure(stoppedFailure("import"));
    if (control.durable && platform::canFlushFileSystem()) {
        if (const int error = platform::flushFileSystem(encoded(staging.path())); error != 0)
            return failure(within(QStringLiteral("the import could not be saved to the disk"), fileFailure(error)));
    }

    if (Result<> free = checkNamesFree(paths, plan); !free)
        return failure(free.error());
    if (Result<> placed = putInPlace(paths, plan, manifest, staging, imported); !placed)
        return failure(placed.error());
    if (control.durable) {
        (void)syncPath(paths.desktop());
        (void)syncPath(paths.prefixesDir());
    }
    staging.finish();
    imported.prefix = plan.prefix;

    // What the apps bring along outside themselves, as a pack writes it; the apps are whole
    // without it, so a failure is told, not undone.
    for (qsizetype i = 0; i < imported.bundles.size(); ++i) {
        const Result<> extras = installAppDesktopFiles(
            paths, imported.bundles.at(i), plan.names.at(i), manifest.apps.at(i).mode, request.withMenuEntry);
        if (!extras)
            imported.notes << plan.names.at(i) + QStringLiteral(": ") + extras.error().reason;
    }
    return imported;
}

} // namespace tolvan
