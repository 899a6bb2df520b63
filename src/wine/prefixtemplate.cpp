#include "prefixtemplate.h"

#include "base/applock.h"
#include "base/atomicwrite.h"
#include "base/childprocess.h"
#include "base/filecopy.h"
#include "base/filelock.h"
#include "base/fileops.h"
#include "base/fsname.h"
#include "base/platform.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

namespace {

// Inside a template: who made it, where, with which Wine. Not copied into prefixes.
constexpr char kTemplateInfo[] = ".tolvan-template";
// A template being made; renamed to its key once Wine's server for it has ended.
constexpr char kMakingPrefix[] = ".making-";
// Beside a prefix: the staging folder of its copy.
constexpr char kNewPrefixPrefix[] = ".tolvan-new-prefix-";
// Beside the templates: a making that failed, by key, and when (seconds since the epoch).
constexpr char kFailedPrefix[] = ".failed-";
// How long a Wine that could not make a template is not asked again. Its key changes with the
// Wine, so a new or mended Wine is asked at once.
constexpr qint64 kFailedPauseSeconds = 60 * 60;
constexpr int kMakeTimeoutMs = 10 * 60 * 1000;

QByteArray fs(const QString& path)
{
    return encodeFsName(path);
}

bool isLink(const QString& path)
{
    struct stat info { };
    return ::lstat(fs(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

QString linkTarget(const QString& link)
{
    QByteArray buffer(PATH_MAX, '\0');
    const ssize_t length = ::readlink(fs(link).constData(), buffer.data(), size_t(buffer.size()));
    return length < 0 ? QString() : decodeFsName(buffer.left(length));
}

std::optional<qint64> modificationTime(const QString& path)
{
    struct stat info { };
    if (::stat(fs(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
#ifdef __APPLE__
    return qint64(info.st_mtimespec.tv_sec) * 1'000'000'000 + info.st_mtimespec.tv_nsec;
#else
    return qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
#endif
}

// Where Wine keeps wine.inf for an executable: share/wine beside the folder it is in, one or
// two levels up (bin/wine, lib/wine/wine64, lib/wine/x86_64-unix/wine), in the folder the
// executable really lies in and in the one it was named in.
std::optional<qint64> wineInfTimeFor(const QString& winePath)
{
    QStringList folders;
    const QFileInfo named(winePath);
    folders << named.absolutePath();
    const QString real = named.canonicalFilePath();
    if (!real.isEmpty())
        folders << QFileInfo(real).absolutePath();
    for (const QString& folder : std::as_const(folders)) {
        for (const char* up : { "/..", "/../..", "/../../.." }) {
            for (const char* share : { "/share/wine/wine.inf", "/share/wine/wine/wine.inf" }) {
                if (const auto time
                    = modificationTime(QDir::cleanPath(folder + QLatin1String(up) + QLatin1String(share))))
                    return time;
            }
        }
    }
    return std::nullopt;
}

QString wineserverBeside(const QString& winePath)
{
    const QString beside = QFileInfo(winePath).path() + QStringLiteral("/wineserver");
    if (QFileInfo(beside).isExecutable())
        return beside;
    const QString found = QStandardPaths::findExecutable(QStringLiteral("wineserver"));
    return found.isEmpty() ? QStringLiteral("wineserver") : found;
}

Result<CapturedRun> runQuietly(const ProgramCall& call, int timeoutMs)
{
    return ChildProcess(call)
        .setWorkingDirectory(QStringLiteral("/"))
        .setInput(ChildProcess::Streams::Null)
        .setOutput(ChildProcess::Streams::Capture, 1 << 20)
        .run(timeoutMs);
}

Failure stoppedFailure()
{
    return Failure { FailureKind::Interrupted, QStringLiteral("preparing Windows was stopped") };
}

// A step of a making, in a process group of its own, so that a stop or the time limit ends all
// it started (Wine's server, which leaves the group, is ended by the caller). Its exit code.
Result<int> runStep(const ProgramCall& call, const std::atomic<bool>* stop)
{
    if (stop && stop->load())
        return failure(stoppedFailure());
    ChildProcess child(call);
    child.setWorkingDirectory(QStringLiteral("/"))
        .setInput(ChildProcess::Streams::Null)
        .setOutput(ChildProcess::Streams::Null)
        .setGroup(SpawnOptions::Group::Own);
    const Result<pid_t> started = child.start();
    if (!started)
        return failure(started.error());
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (const std::optional<int> status = child.waitFor(100)) {
            if (*status == -1)
                return failure(FailureKind::Io, QStringLiteral("lost track of ") + child.name());
            if (WIFSIGNALED(*status))
                return failure(FailureKind::Io, child.name() + QStringLiteral(" crashed"));
            return WEXITSTATUS(*status);
        }
        const bool stopped = stop && stop->load();
        if (stopped || clock.elapsed() >= kMakeTimeoutMs) {
            ::kill(-*started, SIGKILL);
            (void)child.waitFor(-1);
            if (stopped)
                return failure(stoppedFailure());
            return failure(FailureKind::Io, child.name() + QStringLiteral(" did not finish in time"));
        }
    }
}

// Ends whatever Wine still runs in a prefix that is about to go (a killed making leaves
// wineboot and its server behind).
void stopWineIn(const QString& prefix, const QString& winePath)
{
    (void)runQuietly(ProgramCall { wineserverBeside(winePath), { QStringLiteral("-k") },
                         { QStringLiteral("WINEPREFIX=") + prefix } },
        30000);
}

QStringList entriesOf(const QString& folder)
{
    QStringList names;
    DIR* dir = ::opendir(fs(folder).constData());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = decodeFsName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
    }
    ::closedir(dir);
    return names;
}

struct TemplateInfo {
    QString wine;
    QString home;
    QString user;
};

QByteArray encodeInfo(const TemplateInfo& info)
{
    // Percent-encoded: a home or a Wine path may hold a line feed.
    return "wine=" + QUrl::toPercentEncoding(info.wine) + "\nhome=" + QUrl::toPercentEncoding(info.home)
        + "\nuser=" + QUrl::toPercentEncoding(info.user) + "\n";
}

std::optional<TemplateInfo> readInfo(const QString& templatePath)
{
    const Result<QByteArray> bytes
        = readRegularFile(templatePath + QLatin1Char('/') + QLatin1String(kTemplateInfo), 64 * 1024);
    if (!bytes)
        return std::nullopt;
    TemplateInfo info;
    for (const QByteArray& line : bytes->split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QString value = QUrl::fromPercentEncoding(line.mid(equals + 1));
        const QByteArray key = line.left(equals);
        if (key == "wine")
            info.wine = value;
        else if (key == "home")
            info.home = value;
        else if (key == "user")
            info.user = value;
    }
    if (info.wine.isEmpty() || info.home.isEmpty() || info.user.isEmpty())
        return std::nullopt;
    return info;
}

// Under the lock: staging folders of makings that were cut short, templates of an older build
// of the same Wine, templates of Wines that are gone.
void sweepTemplates(const QString& dir, const WineBuild& build)
{
    const QString key = build.key();
    for (const QString& name : entriesOf(dir)) {
        const QString path = dir + QLatin1Char('/') + name;
        if (name.startsWith(QLatin1String(kMakingPrefix))) {
            stopWineIn(path, build.winePath);
            (void)removeTreeMakingWritable(path);
            continue;
        }
        // A failure is remembered for a while only; another Wine's recent one is kept.
        if (name.startsWith(QLatin1String(kFailedPrefix))) {
            const std::optional<qint64> written = modificationTime(path);
            if (written && *written / 1000000000 + kFailedPauseSeconds < QDateTime::currentSecsSinceEpoch())
                (void)::unlink(fs(path).constData());
            continue;
        }
        if (name.startsWith(QLatin1Char('.')) || name == key || isLink(path))
            continue;
        const std::optional<TemplateInfo> info = readInfo(path);
        if (!info)
            continue; // not one of ours, or not readable: left alone
        if (info->wine == build.winePath || !pathExists(info->wine))
            (void)removeTreeMakingWritable(path);
    }
}

Result<> flushTree(const QString& path)
{
    // One flush of the file system for the thousands of files Wine wrote, rather than one each;
    // where there is none, sync() does the same without waiting to be sure.
    if (!platform::canFlushFileSystem()) {
        ::sync();
        return {};
    }
    if (const int error = platform::flushFileSystem(fs(path)); error != 0)
        return failure(fileFailure(error));
    return {};
}

// Wine links a profile's Desktop to the user's; an app of ours gets one of its own, so that
// what a Windows program puts on "its" Desktop does not land on the user's.
Result<> giveOwnDesktop(const QString& profile)
{
    const QString desktop = profile + QStringLiteral("/Desktop");
    if (isLink(desktop) && ::unlink(fs(desktop).constData()) != 0)
        return failure(fileFailure(errno));
    if (const int made = makeDirectories(desktop); made != 0)
        return failure(fileFailure(made));
    return {};
}

// The home Wine links a profile's folders into: its $HOME, else ours.
QString wineHome(const Paths& paths)
{
    const QByteArray home = qgetenv("HOME");
    return home.startsWith('/') ? withoutTrailingSlash(decodeFsName(home)) : paths.home;
}

Failure within(const QString& what, const Failure& failed)
{
    return Failure { failed.kind, what + QStringLiteral(": ") + failed.reason };
}

Result<QString> makeTemplate(
    const Paths& paths, const WineBuild& build, const QString& target, const std::atomic<bool>* stop)
{
    const QString dir = templatesDir(paths);
    QByteArray pattern
        = fs(dir + QLatin1Char('/') + QLatin1String(kMakingPrefix) + build.key() + QStringLiteral("-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return failure(within(QStringLiteral("the template's folder could not be made"), fileFailure(errno)));
    const QString staging = decodeFsName(pattern);
    auto fail = [&](const Failure& failed) -> Result<QString> {
        stopWineIn(staging, build.winePath);
        (void)removeTreeMakingWritable(staging);
        return failure(failed);
    };

    const QStringList environment { QStringLiteral("WINEPREFIX=") + staging, QStringLiteral("WINEARCH=win64"),
        // The menu builder would run while the prefix is made, and leave menu entries and file
        // associations of Wine's in the user's desktop.
        QStringLiteral("WINEDLLOVERRIDES=winemenubuilder.exe=d") };
    const Result<int> booted = runStep(
        ProgramCall { build.winePath, { QStringLiteral("wineboot"), QStringLiteral("-i") }, environment }, stop);
    if (!booted)
        return fail(booted.error().kind == FailureKind::Interrupted
                ? booted.error()
                : within(QStringLiteral("Wine could not make a prefix"), booted.error()));
    // Kept in the prefix's own registry, so no launcher needs to say it.
    const Result<int> menuOff = runStep(
        ProgramCall { build.winePath,
            { QStringLiteral("reg"), QStringLiteral("add"), QStringLiteral("HKCU\\Software\\Wine\\DllOverrides"),
                QStringLiteral("/v"), QStringLiteral("winemenubuilder.exe"), QStringLiteral("/t"),
                QStringLiteral("REG_SZ"), QStringLiteral("/d"), QStringLiteral("d"), QStringLiteral("/f") },
            environment },
        stop);
    if (!menuOff && menuOff.error().kind == FailureKind::Interrupted)
        return fail(menuOff.error());
    if (!menuOff || *menuOff != 0)
        return fail(
            Failure { FailureKind::Io, QStringLiteral("Wine's menu builder could not be turned off in the template") });
    // The registry is on the disk, and the prefix whole, only once the server has ended.
    const Result<int> ended = runStep(ProgramCall { wineserverBeside(build.winePath), { QStringLiteral("-w") },
                                          { QStringLiteral("WINEPREFIX=") + staging } },
        stop);
    if (!ended)
        return fail(ended.error().kind == FailureKind::Interrupted
                ? ended.error()
                : within(QStringLiteral("Wine's server did not end"), ended.error()));
    if (!isMadePrefix(staging) || !QFileInfo(staging + QStringLiteral("/drive_c/windows")).isDir())
        return fail(Failure { FailureKind::Io,
            QStringLiteral("Wine did not make a prefix (") + build.winePath + QStringLiteral(" wineboot -i)") });

    TemplateInfo info { build.winePath, wineHome(paths), wineUserName() };
    const QString profile = staging + QStringLiteral("/drive_c/users/") + info.user;
    if (!QFileInfo(profile).isDir())
        return fail(Failure { FailureKind::Io, QStringLiteral("Wine made no profile folder for ") + info.user });
    if (const Result<> own = giveOwnDesktop(profile); !own)
        return fail(within(QStringLiteral("the template's Desktop could not be made"), own.error()));
    if (const Result<> written
        = writeFileAtomically(staging + QLatin1Char('/') + QLatin1String(kTemplateInfo), encodeInfo(info));
        !written)
        return fail(written.error());
    if (const Result<> flushed = flushTree(staging); !flushed)
        return fail(flushed.error());
    if (stop && stop->load())
        return fail(stoppedFailure());
    if (::rename(pattern.constData(), fs(target).constData()) != 0)
        return fail(within(QStringLiteral("the template could not be put in place"), fileFailure(errno)));
    (void)syncPath(dir);
    return target;
}

QString failedMark(const QString& dir, const WineBuild& build)
{
    return dir + QLatin1Char('/') + QLatin1String(kFailedPrefix) + build.key();
}

// The failure of the last making with this Wine, while it is recent: Wine is not asked again.
std::optional<Failure> recentFailure(const QString& dir, const WineBuild& build)
{
    const Result<QByteArray> mark = readRegularFile(failedMark(dir, build), 64 * 1024);
    if (!mark)
        return std::nullopt;
    const qsizetype newline = mark->indexOf('\n');
    bool ok = false;
    const qint64 when = mark->left(newline).toLongLong(&ok);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // A time ahead of the clock is a clock that was put back: asked again.
    if (!ok || when > now || now - when >= kFailedPauseSeconds)
        return std::nullopt;
    const QString why = newline < 0 ? QString() : QString::fromUtf8(mark->mid(newline + 1)).trimmed();
    return Failure { FailureKind::Io,
        QStringLiteral("Wine could not make a template a little while ago and is not asked again until ")
            + QDateTime::fromSecsSinceEpoch(when + kFailedPauseSeconds).toString(QStringLiteral("HH:mm"))
            + QStringLiteral(" or until it changes")
            + (why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')')) };
}

Result<QString> ensureTemplateLocked(
    const Paths& paths, const WineBuild& build, const std::function<void()>& making, const std::atomic<bool>* stop)
{
    const QString dir = templatesDir(paths);
    sweepTemplates(dir, build);
    const QString target = dir + QLatin1Char('/') + build.key();
    if (isMadePrefix(target) && readInfo(target))
        return target;
    if (const std::optional<Failure> failed = recentFailure(dir, build))
        return failure(*failed);
    if (making)
        making();
    if (pathExists(target) || isLink(target))
        (void)removeTreeMakingWritable(target);
    Result<QString> made = makeTemplate(paths, build, target, stop);
    if (made) {
        (void)::unlink(fs(failedMark(dir, build)).constData());
    } else if (made.error().kind != FailureKind::Interrupted) {
        // A stop says nothing of the Wine; anything else would most likely happen again.
        (void)writeFileAtomically(failedMark(dir, build),
            QByteArray::number(QDateTime::currentSecsSinceEpoch()) + '\n' + made.error().reason.toUtf8() + '\n');
    }
    return made;
}

// busy, when given, is told before the wait when another holds the lock: one who is making the
// template that this caller needs (in the background after a pack, or for another first start).
Result<FileLock> lockTemplates(
    const Paths& paths, const std::atomic<bool>* stop, const std::function<void()>& busy = {})
{
    const QString dir = templatesDir(paths);
    if (const int made = makeDirectories(dir); made != 0)
        return failure(within(QStringLiteral("the templates folder could not be made"), fileFailure(made)));
    const QString lockPath = dir + QStringLiteral("/.lock");
    if (busy && pathExists(lockPath)) {
        FileLock free = FileLock::tryTake(lockPath);
        if (free.isHeld())
            return free;
        busy();
    }
    Result<FileLock> lock = FileLock::waitFor(lockPath, stop);
    if (!lock)
        return failure(lock.error().kind == FailureKind::Interrupted
                ? stoppedFailure()
                : within(QStringLiteral("the templates folder could not be locked"), lock.error()));
    return lock;
}

// How Wine writes a string into its registry files: backslash and quote escaped, every UTF-16
// unit above 127 as \x and its hex digits (four of them when a hex digit follows).
QByteArray registryString(const QString& text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit > 127) {
            const bool hexFollows
                = i + 1 < text.size() && isxdigit(text.at(i + 1).unicode() < 128 ? text.at(i + 1).toLatin1() : 'g');
            out += "\\x" + QByteArray::number(unit, 16).rightJustified(hexFollows ? 4 : 1, '0');
            continue;
        }
        if (unit == '\\' || unit == '"')
            out += '\\';
        out += char(unit);
    }
    return out;
}

// Makes the template's Windows profile the current user's: the folder renamed, and the paths
// into it that the registry holds (C:\users\<name>\...) renamed with it.
Result<> moveProfile(const QString& prefix, const QString& from, const QString& to)
{
    const QString users = prefix + QStringLiteral("/drive_c/users/");
    if (pathExists(users + to) || isLink(users + to))
        (void)removeTreeMakingWritable(users + to);
    if (::rename(fs(users + from).constData(), fs(users + to).constData()) != 0)
        return failure(within(QStringLiteral("the Windows profile could not be renamed"), fileFailure(errno)));
    const QByteArray old = "\\\\users\\\\" + registryString(from);
    const QByteArray now = "\\\\users\\\\" + registryString(to);
    for (const char* name : { "/user.reg", "/system.reg", "/userdef.reg" }) {
        const QString path = prefix + QLatin1String(name);
        const Result<QByteArray> text = readRegularFile(path, 256 << 20);
        if (!text)
            continue;
        QByteArray changed;
        changed.reserve(text->size());
        qsizetype at = 0;
        for (qsizetype found = text->indexOf(old); found >= 0; found = text->indexOf(old, at)) {
            const qsizetype end = found + old.size();
            // Only the whole name: \users\ann must not turn \users\anna into \users\bobna.
            const bool whole = end == text->size() || text->at(end) == '\\' || text->at(end) == '"';
            changed += text->mid(at, found - at);
            changed += whole ? now : old;
            at = end;
        }
        changed += text->mid(at);
        if (changed != *text) {
            if (const Result<> written = writeFileAtomically(path, changed); !written)
                return written;
        }
    }
    return {};
}

// The profile's links into the home the template was made in (Wine links Documents, Music and
// the like to the user's folders) lead into the current home instead.
Result<> repointHomeLinks(const QString& profile, const QString& oldHome, const QString& home)
{
    if (oldHome == home)
        return {};
    for (const QString& name : entriesOf(profile)) {
        const QString link = profile + QLatin1Char('/') + name;
        if (!isLink(link))
            continue;
        const QString target = linkTarget(link);
        if (target != oldHome && !target.startsWith(oldHome + QLatin1Char('/')))
            continue;
        const QString moved = home + target.mid(oldHome.size());
        if (::unlink(fs(link).constData()) != 0 || ::symlink(fs(moved).constData(), fs(link).constData()) != 0)
            return failure(
                within(QStringLiteral("a link of the Windows profile could not be changed"), fileFailure(errno)));
    }
    return {};
}

// What a copy of the template needs to be the current user's prefix.
Result<> fitCopy(const QString& copy, const TemplateInfo& info, const Paths& paths)
{
    (void)::unlink(fs(copy + QLatin1Char('/') + QLatin1String(kTemplateInfo)).constData());
    // Debian's Wine names, in this file, the private temporary folder of the prefix's server:
    // each prefix makes its own.
    const QString serverDir = copy + QStringLiteral("/wineserver");
    struct stat server { };
    if (::lstat(fs(serverDir).constData(), &server) == 0 && S_ISREG(server.st_mode))
        (void)::unlink(fs(serverDir).constData());

    const QString user = wineUserName();
    if (user != info.user) {
        if (const Result<> moved = moveProfile(copy, info.user, user); !moved)
            return moved;
    }
    return repointHomeLinks(copy + QStringLiteral("/drive_c/users/") + user, info.home, wineHome(paths));
}

bool isEmptyFolder(const QString& path)
{
    struct stat info { };
    if (::lstat(fs(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    return entriesOf(path).isEmpty();
}

} // namespace

QString WineBuild::key() const
{
    QString readable = version.isEmpty() ? QStringLiteral("wine") : version;
    for (QChar& c : readable) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    }
    readable.truncate(40);
    const QByteArray named = encodeFsName(winePath) + '\n' + version.toUtf8() + '\n' + QByteArray::number(wineInfTime);
    return readable + QLatin1Char('-')
        + QString::fromLatin1(QCryptographicHash::hash(named, QCryptographicHash::Sha256).toHex().left(16));
}

WineBuild wineBuildOf(const QString& winePath)
{
    WineBuild build;
    build.winePath = winePath;
    const Result<CapturedRun> asked = runQuietly(ProgramCall { winePath, { QStringLiteral("--version") }, {} }, 30000);
    if (asked && asked->code == 0)
        build.version = QString::fromUtf8(asked->out).trimmed().section(QLatin1Char('\n'), 0, 0);
    build.wineInfTime = wineInfTimeFor(winePath).value_or(0);
    return build;
}

QString templatesDir(const Paths& paths)
{
    return paths.supportDir() + QStringLiteral("/templates");
}

bool isMadePrefix(const QString& prefix)
{
    struct stat info { };
    return ::stat(fs(prefix + QStringLiteral("/system.reg")).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

QString wineUserName()
{
    const QByteArray user = qgetenv("USER");
    if (!user.isEmpty())
        return decodeFsName(user);
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name)
        return decodeFsName(entry->pw_name);
    return QStringLiteral("wine");
}

Result<QString> ensureTemplate(
    const Paths& paths, const WineBuild& build, const std::function<void()>& making, const std::atomic<bool>* stop)
{
    Result<FileLock> lock = lockTemplates(paths, stop);
    if (!lock)
        return failure(lock.error());
    return ensureTemplateLocked(paths, build, making, stop);
}

namespace {

// Whether prefix is there to be made: missing or an empty folder, never a link.
bool isUnmadePrefix(const QString& prefix)
{
    return !isLink(prefix) && !isMadePrefix(prefix) && (!pathExists(prefix) || isEmptyFolder(prefix));
}

// ofTemplate, when given, is set when the failure was the template's (it could not be made),
// not the copy's.
Result<bool> copyTemplateInto(const Paths& paths, const WineBuild& build, const QString& prefix,
    const std::function<void()>& making, const std::atomic<bool>* stop, const std::function<void(qint64)>& copied,
    bool* ofTemplate = nullptr)
{
    // Waiting for the making of this Wine's template takes as long as making it.
    bool told = false;
    const std::function<void()> tell = making ? std::function<void()>([&] {
        if (!told)
            making();
        told = true;
    })
                                              : std::function<void()> {};
    const bool templateMissing = !isMadePrefix(templatesDir(paths) + QLatin1Char('/') + build.key());
    Result<FileLock> lock = lockTemplates(paths, stop, templateMissing ? tell : std::function<void()> {});
    if (!lock)
        return failure(lock.error());
    // Asked again under the lock: a copy that held it (one made ahead after a pack, another
    // start) may have made this prefix meanwhile, and a second copy would only be thrown away.
    if (!isUnmadePrefix(prefix))
        return false;
    const Result<QString> made = ensureTemplateLocked(paths, build, tell, stop);
    if (!made) {
        if (ofTemplate)
            *ofTemplate = true;
        return failure(made.error());
    }
    const std::optional<TemplateInfo> info = readInfo(*made);
    if (!info)
        return failure(FailureKind::Io, QStringLiteral("the template ") + *made + QStringLiteral(" cannot be read"));

    const QString parent = QFileInfo(prefix).absolutePath();
    if (const int madeParent = makeDirectories(parent); madeParent != 0)
        return failure(within(QStringLiteral("the prefixes folder could not be made"), fileFailure(madeParent)));
    // Every copier holds the lock, so a staging folder found now was left by one that was killed.
    // Only what a copier leaves (its folder, holding at most the copy): an app may be named
    // anything, even like a staging folder, and its prefix must not go.
    for (const QString& name : entriesOf(parent)) {
        const QString path = parent + QLatin1Char('/') + name;
        const QStringList inside = entriesOf(path);
        if (name.startsWith(QLatin1String(kNewPrefixPrefix)) && name.size() == int(sizeof kNewPrefixPrefix) - 1 + 6
            && !isLink(path) && (inside.isEmpty() || inside == QStringList { QStringLiteral("prefix") }))
            (void)removeTreeMakingWritable(path);
    }
    QByteArray pattern = fs(parent + QLatin1Char('/') + QLatin1String(kNewPrefixPrefix) + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return failure(within(QStringLiteral("the prefix's staging folder could not be made"), fileFailure(errno)));
    const QString staging = decodeFsName(pattern);
    const QString copy = staging + QStringLiteral("/prefix");
    auto fail = [&](const Failure& failed) -> Result<bool> {
        (void)removeTreeMakingWritable(staging);
        return failure(failed);
    };
    CopyControl control;
    control.cancelled = stop;
    control.copied = copied;
    if (const Result<> done = copyItem(*made, copy, control); !done)
        return fail(done.error().kind == FailureKind::Interrupted
                ? stoppedFailure()
                : within(QStringLiteral("the template could not be copied"), done.error()));
    if (const Result<> fitted = fitCopy(copy, *info, paths); !fitted)
        return fail(fitted.error());
    if (stop && stop->load())
        return fail(stoppedFailure());
    // Over an empty folder (the one a pack leaves) the rename replaces it; over anything else it
    // fails, and whatever got there first (a Wine started by hand, or by the app's launcher from
    // the file manager) is left as it is.
    if (::rename(fs(copy).constData(), fs(prefix).constData()) != 0) {
        const int error = errno;
        (void)removeTreeMakingWritable(staging);
        if (error == ENOTEMPTY || error == EEXIST)
            return false;
        return failure(within(QStringLiteral("the prefix could not be put in place"), fileFailure(error)));
    }
    (void)::rmdir(pattern.constData());
    return true;
}

// Whether a copy of the file at source into folder would be a clone that shares its blocks.
bool clonesInto(const QString& source, const QString& folder)
{
    const int in = ::open(fs(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    QByteArray probe = fs(folder + QStringLiteral("/.tolvan-clone-probe-XXXXXX"));
    // A free name, given up at once: cloneNewFile makes the file itself.
    const int held = ::mkstemp(probe.data());
    bool clones = false;
    if (held >= 0) {
        ::close(held);
        (void)::unlink(probe.constData());
        clones = platform::cloneNewFile(in, probe) == 0;
        (void)::unlink(probe.constData());
    }
    ::close(in);
    return clones;
}

} // namespace

Result<bool> makePrefixFromTemplate(const Paths& paths, const QString& winePath, const QString& prefix,
    const std::function<void()>& making, const std::atomic<bool>* stop)
{
    if (!isUnmadePrefix(prefix))
        return false;
    return copyTemplateInto(paths, wineBuildOf(winePath), prefix, making, stop, {});
}

AheadResult makePrefixAhead(const Paths& paths, const QString& winePath, const QString& appName, const QString& bundle,
    const QString& prefix, const AheadCosts& costs, const std::function<void()>& making, const std::atomic<bool>* stop,
    const std::function<void(qint64)>& copied)
{
    AheadResult result;
    // A missing folder is an app removed with its prefix, or not packed by us: nothing to do.
    if (!isEmptyFolder(prefix) || !pathExists(bundle))
        return result;
    const WineBuild build = wineBuildOf(winePath);
    const QString finished = templatesDir(paths) + QLatin1Char('/') + build.key();
    if (!isMadePrefix(finished)) {
        if (!costs.makeTemplate)
            return result;
        const Result<QString> made = ensureTemplate(paths, build, making, stop);
        if (!made) {
            result.templateFailed = made.error();
            return result;
        }
    }
    const QString parent = QFileInfo(prefix).absolutePath();
    if (!costs.plainCopy && !clonesInto(finished + QStringLiteral("/system.reg"), parent))
        return result;
    const Result<FileLock> lock = lockApp(paths, appName, stop);
    if (!lock) {
        result.copyFailed = lock.error().kind == FailureKind::Interrupted ? stoppedFailure() : lock.error();
        return result;
    }
    // Asked again under the app's lock: a removal may have come first.
    if (!isEmptyFolder(prefix) || !pathExists(bundle))
        return result;
    bool ofTemplate = false;
    const Result<bool> made = copyTemplateInto(paths, build, prefix, making, stop, copied, &ofTemplate);
    if (!made) {
        (ofTemplate ? result.templateFailed : result.copyFailed) = made.error();
        return result;
    }
    result.made = *made;
    return result;
}

} // namespace tolvan
