#include "prefixprograms.h"

#include "shelllink.h"

#include "base/fsname.h"
#include "packer/programfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <functional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tolvan {

namespace {

// Calls visit(path, isRegularFile) for entries under folder whose names end in suffix (lower
// case), depth first, links not followed, until budget entries were seen. Skips folders whose
// path relative to the walk's root is in skip (lower case).
void walkFor(const QByteArray& folder, const QByteArray& relative, const QByteArray& suffix, int depth, int& budget,
    const QSet<QByteArray>& skip, const std::function<void(const QByteArray&)>& visit)
{
    if (depth > 48 || budget <= 0)
        return;
    const QByteArray path = relative.isEmpty() ? folder : folder + '/' + relative;
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return;
    QByteArrayList subfolders;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (--budget < 0)
            break;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info { };
            if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        const QByteArray inside = relative.isEmpty() ? name : relative + '/' + name;
        if (type == DT_DIR) {
            if (!skip.contains(inside.toLower()))
                subfolders.append(inside);
        } else if (type == DT_REG && name.toLower().endsWith(suffix)) {
            visit(folder + '/' + inside);
        }
    }
    ::closedir(dir);
    for (const QByteArray& sub : subfolders)
        walkFor(folder, sub, suffix, depth + 1, budget, skip, visit);
}

// The folders of drive_c that hold Windows itself and the programs Wine brings along.
QSet<QByteArray> wineFolders()
{
    QSet<QByteArray> skip { "windows" };
    for (const QByteArray& programs : { QByteArray("program files"), QByteArray("program files (x86)") }) {
        for (const char* own : { "common files", "internet explorer", "windows media player", "windows nt" })
            skip.insert(programs + '/' + own);
    }
    return skip;
}

// The entries of folders by their lower-case names, each folder read once: a shortcut resolved
// into a folder of 100,000 files must not read and sort that folder again for every part.
class FolderCache {
public:
    // The entry of folder whose name is part in any letter case; empty when there is none.
    QString entryOf(const QString& folder, const QString& part)
    {
        auto known = m_folders.constFind(folder);
        if (known == m_folders.cend())
            known = m_folders.insert(folder, read(folder));
        const QString key = part.toLower();
        if (const auto exact = known->constFind(key); exact != known->cend())
            return *exact;
        // An ANSI path has "?" for each character its code page lacks ("????" for "Игра"): the one
        // entry it can stand for, when there is exactly one.
        if (!key.contains(QLatin1Char('?')))
            return {};
        QString only;
        for (auto it = known->cbegin(); it != known->cend(); ++it) {
            if (!standsFor(key, it.key()))
                continue;
            if (!only.isEmpty())
                return {};
            only = it.value();
        }
        return only;
    }

private:
    static bool standsFor(const QString& ansi, const QString& name)
    {
        if (ansi.size() != name.size())
            return false;
        for (qsizetype i = 0; i < ansi.size(); ++i) {
            if (ansi.at(i) != QLatin1Char('?') && ansi.at(i) != name.at(i))
                return false;
        }
        return true;
    }

    static QHash<QString, QString> read(const QString& folder)
    {
        QHash<QString, QString> entries;
        DIR* dir = ::opendir(encodeFsName(folder).constData());
        if (!dir)
            return entries;
        while (const dirent* entry = ::readdir(dir)) {
            const QString name = decodeFsName(QByteArray(entry->d_name));
            // The first of names that differ only in case wins, as a listing in name order would.
            const QString key = name.toLower();
            auto it = entries.find(key);
            if (it == entries.end())
                entries.insert(key, name);
            else if (name < *it)
                *it = name;
        }
        ::closedir(dir);
        return entries;
    }

    QHash<QString, QHash<QString, QString>> m_folders;
};

// The part of path inside folder, matched in any letter case as Windows would: each component
// that does not exist as written is looked up among its folder's entries.
QString matchCase(const QString& folder, const QStringList& parts, FolderCache& cache)
{
    QString path = folder;
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            path = QFileInfo(path).path();
            continue;
        }
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        const QString exact = path + QLatin1Char('/') + part;
        struct stat info { };
        if (::lstat(encodeFsName(exact).constData(), &info) == 0) {
            path = exact;
            continue;
        }
        const QString found = cache.entryOf(path, part);
        path += QLatin1Char('/') + (found.isEmpty() ? part : found);
    }
    return path;
}

QString unixPathOf(const QString& prefix, const QString& windowsPath, bool* outside, FolderCache& cache)
{
    if (outside)
        *outside = false;
    if (windowsPath.size() < 2 || !windowsPath.at(0).isLetter() || windowsPath.at(1) != QLatin1Char(':'))
        return {};
    const QChar drive = windowsPath.at(0).toLower();
    const QStringList parts = windowsPath.mid(2).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QString base;
    if (drive == QLatin1Char('c')) {
        base = prefix + QStringLiteral("/drive_c");
    } else {
        // Other drives are links in dosdevices: Z: is "/" in every default prefix.
        const QString device = prefix + QStringLiteral("/dosdevices/") + drive + QLatin1Char(':');
        const QString target = QFileInfo(device).symLinkTarget();
        if (target.isEmpty())
            return {};
        base = target;
    }
    const QString path = matchCase(base, parts, cache);
    if (outside) {
        // Judged with links resolved: a link in drive_c that leads out leads out.
        const QString canonicalPrefix = QFileInfo(prefix).canonicalFilePath();
        const QFileInfo info(path);
        const QString resolved = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(path);
        *outside = canonicalPrefix.isEmpty() || !resolved.startsWith(canonicalPrefix + QLatin1Char('/'));
    }
    return path;
}

// When the file at path was last written, to the nanosecond: the order in which a setup made
// its shortcuts.
qint64 writtenAt(const QByteArray& path)
{
    struct stat info { };
    if (::lstat(path.constData(), &info) != 0)
        return 0;
    return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

bool isRegularFile(const QString& path)
{
    struct stat info { };
    return ::stat(encodeFsName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

QString displayName(const QString& fileName)
{
    return fileName.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive) ? fileName.chopped(4) : fileName;
}

QString windowsPathOf(const QString& prefix, const QString& path)
{
    const QString driveC = prefix + QStringLiteral("/drive_c");
    if (path.startsWith(driveC + QLatin1Char('/')))
        return QStringLiteral("C:") + path.mid(driveC.size()).replace(QLatin1Char('/'), QLatin1Char('\\'));
    return QStringLiteral("Z:") + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// Whether path (which need not exist) lies inside the prefix's drive_c once links and ".." are
// resolved.
bool isInsideDriveC(const QString& prefix, const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString driveC = QFileInfo(prefix + QStringLiteral("/drive_c")).canonicalFilePath();
    const QFileInfo info(path);
    const QString resolved = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(path);
    return !driveC.isEmpty() && (resolved == driveC || resolved.startsWith(driveC + QLatin1Char('/')));
}

} // namespace

QString unixPathOf(const QString& prefix, const QString& windowsPath, bool* outside)
{
    FolderCache cache;
    return unixPathOf(prefix, windowsPath, outside, cache);
}

bool isWineOwnProgram(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray head = file.read(0x60);
    // Wine writes "Wine builtin DLL" or "Wine placeholder DLL" where a DOS stub would be.
    return head.size() >= 0x45 && head.mid(0x40, 5) == QByteArrayLiteral("Wine ");
}

QSet<QString> executablesIn(const QString& prefix, int maxEntries)
{
    QSet<QString> found;
    int budget = maxEntries;
    walkFor(encodeFsName(prefix + QStringLiteral("/drive_c")), {}, ".exe", 0, budget, {},
        [&](const QByteArray& path) { found.insert(decodeFsName(path)); });
    return found;
}

namespace {

// The shortcuts in the Start Menu and Desktop folders of every user and of all users, in the
// order the setup made them: the order of file names would put "Game Manual" before "Game".
QList<QByteArray> shortcutsIn(const QString& driveC, int maxEntries)
{
    QList<QByteArray> links;
    int budget = maxEntries;
    for (const QString& top :
        { QStringLiteral("/users"), QStringLiteral("/ProgramData/Microsoft/Windows/Start Menu") }) {
        walkFor(
            encodeFsName(driveC + top), {}, ".lnk", 0, budget, {}, [&](const QByteArray& path) { links.append(path); });
    }
    std::vector<std::pair<qint64, QByteArray>> made;
    made.reserve(size_t(links.size()));
    for (const QByteArray& linkPath : std::as_const(links))
        made.emplace_back(writtenAt(linkPath), linkPath);
    std::sort(made.begin(), made.end());
    QList<QByteArray> ordered;
    ordered.reserve(qsizetype(made.size()));
    for (const auto& [when, linkPath] : made)
        ordered.append(linkPath);
    return ordered;
}

// The program a shortcut starts, or nothing when it starts none of the user's: no target, not an
// .exe, a helper, Wine's own, an uninstaller, or one already named (named holds the paths, and
// the paths with their arguments, of the programs taken before).
std::optional<PrefixProgram> programOfShortcut(
    const QString& prefix, const QString& linkFile, FolderCache& cache, QSet<QString>& named)
{
    const std::optional<ShellLink> link = readShellLinkFile(linkFile);
    if (!link || link->target.isEmpty())
        return std::nullopt;
    const QString shortcutName = displayName(linkFile.section(QLatin1Char('/'), -1).chopped(4));
    // "Uninstall Game" is no program of the user's, whatever its target is called.
    if (shortcutName.startsWith(QLatin1String("uninstall"), Qt::CaseInsensitive))
        return std::nullopt;
    PrefixProgram program;
    program.fromShortcut = true;
    program.windowsPath = link->target;
    program.path = unixPathOf(prefix, link->target, &program.outside, cache);
    if (program.path.isEmpty() || !program.path.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
        return std::nullopt;
    const QString fileName = QFileInfo(program.path).fileName();
    if (isHelperProgram(fileName) || named.contains(program.path + QLatin1Char('\n') + link->arguments))
        return std::nullopt;
    program.missing = !isRegularFile(program.path);
    // A shortcut to Wine's notepad on a manual is a document, not a program of the setup's.
    if (!program.missing && isWineOwnProgram(program.path))
        return std::nullopt;
    named.insert(program.path + QLatin1Char('\n') + link->arguments);
    named.insert(program.path);
    program.name = shortcutName;
    const QString menuPrograms = QStringLiteral("/Start Menu/Programs/");
    if (const qsizetype menu = linkFile.indexOf(menuPrograms, 0, Qt::CaseInsensitive); menu >= 0) {
        const QString inMenu = linkFile.mid(menu + menuPrograms.size());
        if (inMenu.contains(QLatin1Char('/')))
            program.menuFolder = inMenu.section(QLatin1Char('/'), 0, 0);
    }
    program.arguments = splitWindowsCommandLine(link->arguments);
    if (!link->workingDirectory.isEmpty()) {
        const QString folder = unixPathOf(prefix, link->workingDirectory, nullptr, cache);
        // A program writes where it starts: a shortcut that starts it in the user's Desktop
        // (Z:\home\you\Desktop) or above the prefix (C:\..\..) would have it write there.
        if (isInsideDriveC(prefix, folder))
            program.workingDirectory = folder;
        else
            program.workingDirectorySetAside = link->workingDirectory;
    }
    if (program.workingDirectory.isEmpty())
        program.workingDirectory = QFileInfo(program.path).path();
    if (!link->iconLocation.isEmpty())
        program.iconPath = unixPathOf(prefix, link->iconLocation, nullptr, cache);
    return program;
}

// The executables in drive_c that no shortcut names and that were not there before, by path:
// for installers that make no shortcut. What a setup leaves in its temporary folders is no
// program of the user's.
QList<PrefixProgram> loosePrograms(
    const QString& prefix, const QSet<QString>& named, const std::optional<QSet<QString>>& before, int maxEntries)
{
    const QString driveC = prefix + QStringLiteral("/drive_c");
    QStringList executables;
    int budget = maxEntries;
    QSet<QByteArray> skip = wineFolders();
    if (DIR* users = ::opendir(encodeFsName(driveC + QStringLiteral("/users")).constData())) {
        while (const dirent* entry = ::readdir(users))
            skip.insert("users/" + QByteArray(entry->d_name).toLower() + "/appdata/local/temp");
        ::closedir(users);
    }
    skip.insert("temp");
    walkFor(encodeFsName(driveC), {}, ".exe", 0, budget, skip,
        [&](const QByteArray& path) { executables.append(decodeFsName(path)); });
    std::sort(executables.begin(), executables.end());
    QList<PrefixProgram> programs;
    for (const QString& path : std::as_const(executables)) {
        if (named.contains(path) || (before && before->contains(path)))
            continue;
        const QString fileName = QFileInfo(path).fileName();
        if (isHelperProgram(fileName) || isWineOwnProgram(path))
            continue;
        PrefixProgram program;
        program.name = displayName(fileName);
        program.path = path;
        program.windowsPath = windowsPathOf(prefix, path);
        program.workingDirectory = QFileInfo(path).path();
        programs.append(program);
    }
    return programs;
}

// Names are what people type: the same name twice gets the folder it lies in, and a name still
// taken a number.
void makeNamesUnique(QList<PrefixProgram>& programs)
{
    QHash<QString, int> counts;
    for (const PrefixProgram& program : std::as_const(programs))
        ++counts[program.name.toLower()];
    QSet<QString> taken;
    for (PrefixProgram& program : programs) {
        if (counts.value(program.name.toLower()) > 1)
            program.name += QStringLiteral(" (") + QFileInfo(program.workingDirectory).fileName() + QLatin1Char(')');
        QString name = program.name;
        for (int n = 2; taken.contains(name.toLower()); ++n)
            name = program.name + QStringLiteral(" ") + QString::number(n);
        program.name = name;
        taken.insert(name.toLower());
    }
}

} // namespace

QList<PrefixProgram> findPrefixPrograms(
    const QString& prefix, const std::optional<QSet<QString>>& before, int maxEntries)
{
    QList<PrefixProgram> programs;
    const QString driveC = prefix + QStringLiteral("/drive_c");
    // A drive_c that is a link (to "/", say) would make the machine's programs the prefix's.
    struct stat driveInfo { };
    if (::lstat(encodeFsName(driveC).constData(), &driveInfo) != 0 || !S_ISDIR(driveInfo.st_mode))
        return programs;

    FolderCache cache;
    QSet<QString> named;
    for (const QByteArray& linkPath : shortcutsIn(driveC, maxEntries)) {
        if (std::optional<PrefixProgram> program = programOfShortcut(prefix, decodeFsName(linkPath), cache, named))
            programs.append(std::move(*program));
    }
    programs.append(loosePrograms(prefix, named, before, maxEntries));
    makeNamesUnique(programs);
    return programs;
}

qsizetype mainProgramIndex(const QList<PrefixProgram>& programs, const QString& productName)
{
    const auto usable = [](const PrefixProgram& program) { return !program.missing && !program.outside; };
    const QString product = productName.trimmed();
    if (!product.isEmpty()) {
        for (qsizetype i = 0; i < programs.size(); ++i) {
            if (usable(programs.at(i)) && programs.at(i).name.compare(product, Qt::CaseInsensitive) == 0)
                return i;
        }
    }
    for (qsizetype i = 0; i < programs.size(); ++i) {
        const PrefixProgram& program = programs.at(i);
        if (usable(program) && !program.menuFolder.isEmpty()
            && program.name.compare(program.menuFolder, Qt::CaseInsensitive) == 0)
            return i;
    }
    for (qsizetype i = 0; i < programs.size(); ++i) {
        if (usable(programs.at(i)))
            return i;
    }
    return -1;
}

std::optional<PrefixProgram> programNamed(const QList<PrefixProgram>& programs, const QString& name)
{
    for (const PrefixProgram& program : programs) {
        if (program.name == name)
            return program;
    }
    for (const PrefixProgram& program : programs) {
        if (program.name.compare(name, Qt::CaseInsensitive) == 0)
            return program;
    }
    return std::nullopt;
}

} // namespace tolvan
