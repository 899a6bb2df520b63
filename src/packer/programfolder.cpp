#include "programfolder.h"

#include "base/fsname.h"
#include "icons/peicon.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <deque>
#include <functional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tolvan {

namespace {

// Folders where programs usually lie, below a program folder or one another (Unreal's
// Binaries/Win64, Unity-free bin/x64, ...), in lower case: looked at before the rest.
bool isUsualProgramFolder(const QByteArray& name)
{
    static const char* const usual[] = { "bin", "bin64", "bin32", "binaries", "win64", "win32", "x64", "x86_64", "game",
        "program", "programs", "release", "retail", "shipping", "system", "app" };
    const QByteArray lower = name.toLower();
    return std::any_of(std::begin(usual), std::end(usual), [&](const char* each) { return lower == each; });
}

// Calls visit(relative path, lstat) for every entry under folder without following links, until
// maxEntries were seen: the folder's own entries first, then those of the folders where programs
// usually lie, then the rest level by level, so that a program is found near the top even in a
// folder too big to look through. Returns false when it stopped early.
bool walk(
    const QByteArray& folder, int& budget, const std::function<void(const QByteArray&, const struct stat&)>& visit)
{
    struct Pending {
        QByteArray relative;
        int depth;
    };
    std::deque<Pending> pending { Pending { QByteArray(), 0 } };
    while (!pending.empty()) {
        const Pending at = pending.front();
        pending.pop_front();
        // Deeper than any real program folder; a bind-mount loop stops here.
        if (at.depth > 64)
            return false;
        DIR* dir = ::opendir((at.relative.isEmpty() ? folder : folder + '/' + at.relative).constData());
        if (!dir)
            continue;
        std::vector<Pending> usual;
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            if (--budget < 0) {
                ::closedir(dir);
                return false;
            }
            const QByteArray inside = at.relative.isEmpty() ? name : at.relative + '/' + name;
            struct stat info { };
            if (::fstatat(::dirfd(dir), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            visit(inside, info);
            if (!S_ISDIR(info.st_mode))
                continue;
            if (isUsualProgramFolder(name))
                usual.push_back(Pending { inside, at.depth + 1 });
            else
                pending.push_back(Pending { inside, at.depth + 1 });
        }
        ::closedir(dir);
        // Next, before anything queued: these and, in turn, the usual folders inside them.
        pending.insert(pending.begin(), usual.begin(), usual.end());
    }
    return true;
}

} // namespace

QStringList dllsBeside(const QString& exePath)
{
    const std::optional<PeProgram> program = readPeProgram(exePath);
    if (!program || program->imports.isEmpty())
        return {};
    const QByteArray folder = encodeFsName(QFileInfo(exePath).absolutePath());
    // The folder's DLLs by lower-case name, read once.
    QHash<QString, QString> beside;
    if (DIR* dir = ::opendir(folder.constData())) {
        int budget = 100000;
        while (const dirent* entry = ::readdir(dir)) {
            if (--budget < 0)
                break;
            const QString name = decodeFsName(QByteArray(entry->d_name));
            struct stat info { };
            if (name.endsWith(QStringLiteral(".dll"), Qt::CaseInsensitive)
                && ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode))
                beside.insert(name.toLower(), name);
        }
        ::closedir(dir);
    }
    QStringList needed;
    for (const QString& import : program->imports) {
        const QString found = beside.value(import.toLower());
        if (!found.isEmpty() && !needed.contains(found))
            needed.append(found);
    }
    return needed;
}

bool isHelperProgram(const QString& fileName)
{
    // Whole names only: "Crashday.exe" and "Dispatcher.exe" are programs, though they hold
    // "crash" and "patcher". A trailing width or number ("UnityCrashHandler64", "unins000",
    // "vc_redist.x64") does not make a name another.
    QString stem = fileName.toLower();
    if (stem.endsWith(QLatin1String(".exe")))
        stem.chop(4);
    static const QRegularExpression tail(QStringLiteral("[ ._-]*(x64|x86|amd64|arm64|win64|win32|64|32|\\d+)$"));
    for (QString before; before != stem;) {
        before = stem;
        stem.remove(tail);
    }
    static const QSet<QString> names { QStringLiteral("unins"), QStringLiteral("uninst"), QStringLiteral("uninstall"),
        QStringLiteral("uninstaller"), QStringLiteral("setup"), QStringLiteral("install"), QStringLiteral("installer"),
        QStringLiteral("update"), QStringLiteral("updater"), QStringLiteral("autoupdate"),
        QStringLiteral("autoupdater"), QStringLiteral("patcher"), QStringLiteral("dxsetup"),
        QStringLiteral("dxwebsetup"), QStringLiteral("dotnetfx"), QStringLiteral("vcredist"),
        QStringLiteral("vc_redist"), QStringLiteral("crashreporter"), QStringLiteral("crashhandler"),
        QStringLiteral("crashpad_handler"), QStringLiteral("crashsender"), QStringLiteral("unitycrashhandler"),
        QStringLiteral("bugreporter"), QStringLiteral("errorreporter"), QStringLiteral("werfault"),
        QStringLiteral("notification_helper"), QStringLiteral("qtwebengineprocess") };
    if (names.contains(stem))
        return true;
    // "Uninstall Game.exe", "uninstall_tool.exe"; Inno Setup's unins000 lost its digits above.
    return stem.startsWith(QLatin1String("uninstall ")) || stem.startsWith(QLatin1String("uninstall_"))
        || stem.startsWith(QLatin1String("uninstall-")) || stem.startsWith(QLatin1String("vcredist_"))
        || stem.startsWith(QLatin1String("vc_redist"));
}

FolderPrograms findPrograms(const QString& folder, int maxEntries)
{
    FolderPrograms found;
    QStringList& programs = found.programs;
    int budget = maxEntries;
    found.complete = walk(encodeFsName(folder), budget, [&](const QByteArray& relative, const struct stat& info) {
        if (S_ISREG(info.st_mode) && relative.toLower().endsWith(".exe"))
            programs.append(decodeFsName(relative));
    });
    found.entries = maxEntries - std::max(budget, 0);
    std::sort(programs.begin(), programs.end(), [](const QString& a, const QString& b) {
        const qsizetype depthA = a.count(QLatin1Char('/'));
        const qsizetype depthB = b.count(QLatin1Char('/'));
        if (depthA != depthB)
            return depthA < depthB;
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return found;
}

QStringList programsInFolder(const QString& folder, int maxEntries)
{
    return findPrograms(folder, maxEntries).programs;
}

Result<QString> onlyProgramOf(const FolderPrograms& found)
{
    if (found.programs.isEmpty() && !found.complete)
        return failure(FailureKind::Refused,
            QStringLiteral("the search for a Windows program (.exe) in the chosen folder gave up after ")
                + QString::number(found.entries) + QStringLiteral(" entries; choose the program itself"));
    return onlyProgramOf(found.programs);
}

Result<QString> onlyProgramOf(const QStringList& programs)
{
    if (programs.isEmpty())
        return failure(FailureKind::Refused, QStringLiteral("the chosen folder holds no Windows program (.exe)"));
    if (programs.size() == 1)
        return programs.first();
    QStringList main;
    for (const QString& program : programs) {
        if (!isHelperProgram(QFileInfo(program).fileName()))
            main.append(program);
    }
    if (main.size() == 1)
        return main.first();
    const QStringList& named = main.isEmpty() ? programs : main;
    constexpr qsizetype kNamed = 8;
    QString list = named.mid(0, kNamed).join(QStringLiteral(", "));
    if (named.size() > kNamed)
        list += QStringLiteral(" and ") + QString::number(named.size() - kNamed) + QStringLiteral(" more");
    return failure(FailureKind::Refused,
        QStringLiteral("the chosen folder holds several programs (") + list + QStringLiteral("); choose one"));
}

Result<QString> programInFolder(const QString& folder, const QString& program)
{
    const QStringList parts = program.split(QLatin1Char('/'));
    const bool escapes = program.isEmpty() || program.startsWith(QLatin1Char('/'))
        || std::any_of(parts.cbegin(), parts.cend(), [](const QString& part) {
               return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..");
           });
    if (escapes)
        return failure(FailureKind::Refused,
            QStringLiteral("the program ") + program + QStringLiteral(" is not a path inside the chosen folder"));
    // Not QFileInfo: it would recode a name that is not UTF-8.
    const QString folderName = folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1);
    const QString shown = folderName + QLatin1Char('/') + program;
    // The launcher names the program in bash text, which is UTF-8; a name that is not would
    // come out as another name and the app would never start.
    if (hasEscapedBytes(shown))
        return failure(FailureKind::Refused,
            QStringLiteral("cannot pack a program whose path holds a name that is not UTF-8: ") + shown);
    // Links on the way are followed as long as they stay inside the folder that is copied: the
    // program is then the file they lead to, where it lies in the folder.
    const QString inFolder = resolvedPath(folder);
    const QString target = resolvedPath(folder + QLatin1Char('/') + program);
    struct stat info { };
    if (!isSameOrInside(target, inFolder) || target == inFolder || ::stat(encodeFsName(target).constData(), &info) != 0
        || !S_ISREG(info.st_mode))
        return failure(FailureKind::Refused, QStringLiteral("the chosen folder holds no program ") + program);
    const QString relative = target.mid(inFolder == QStringLiteral("/") ? 1 : inFolder.size() + 1);
    if (hasEscapedBytes(relative))
        return failure(FailureKind::Refused,
            QStringLiteral("cannot pack a program whose path holds a name that is not UTF-8: ") + folderName
                + QLatin1Char('/') + relative);
    return folder + QLatin1Char('/') + relative;
}

QString resolvedPath(const QString& path)
{
    QString existing = path;
    QString rest;
    for (;;) {
        char buffer[PATH_MAX];
        if (::realpath(encodeFsName(existing).constData(), buffer))
            return decodeFsName(QByteArray(buffer)) + rest;
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return path;
        rest.prepend(existing.mid(slash));
        existing.truncate(slash);
        if (existing.isEmpty())
            existing = QStringLiteral("/");
    }
}

bool isSameOrInside(const QString& inner, const QString& outer)
{
    return inner == outer || outer == QStringLiteral("/") || inner.startsWith(outer + QLatin1Char('/'));
}

std::optional<Failure> folderPlaceRefusal(const Paths& paths, const QString& folderPath)
{
    // A folder copied into a place inside itself would never end; one inside the Desktop or the
    // support folder would take bundles, staging folders or Wine prefixes along.
    const QString folder = resolvedPath(folderPath);
    const struct {
        QString path;
        QString name;
    } places[] = {
        { resolvedPath(paths.desktop()), QStringLiteral("the Desktop") },
        { resolvedPath(paths.supportDir()), QStringLiteral("the TolvanPacker support folder") },
    };
    for (const auto& place : places) {
        if (isSameOrInside(place.path, folder))
            return Failure { FailureKind::Refused,
                folder == place.path ? QStringLiteral("the chosen folder is ") + place.name
                                     : QStringLiteral("the chosen folder holds ") + place.name };
        if (isSameOrInside(folder, place.path))
            return Failure { FailureKind::Refused, QStringLiteral("the chosen folder lies inside ") + place.name };
    }
    return std::nullopt;
}

FolderSize measureFolderSize(const QString& folder, int maxEntries)
{
    FolderSize size;
    int budget = maxEntries;
    size.complete = walk(encodeFsName(folder), budget, [&](const QByteArray&, const struct stat& info) {
        if (S_ISREG(info.st_mode)) {
            ++size.files;
            size.bytes += info.st_size;
        }
    });
    return size;
}

QString PackPlan::description() const
{
    if (problem || programPath.isEmpty())
        return {};
    const QString name = QFileInfo(programPath).fileName();
    if (withFolder) {
        QString text = name + QStringLiteral(" with its folder: ") + QString::number(size.files)
            + (size.files == 1 ? QStringLiteral(" file, ") : QStringLiteral(" files, ")) + readableSize(size.bytes);
        if (!size.complete)
            text += QStringLiteral(" or more");
        return text;
    }
    QString text = name + QStringLiteral(" alone");
    if (!neededDlls.isEmpty())
        text += QStringLiteral(" (") + neededDlls.join(QStringLiteral(", ")) + QStringLiteral(" will be missing)");
    return text;
}

PackPlan planPack(
    const QString& chosen, PackScope scope, const QString& program, bool measure, const std::optional<Paths>& places)
{
    PackPlan plan;
    plan.chosen = chosen;
    const QFileInfo info(chosen);
    struct stat chosenInfo { };
    plan.chosenFolder = ::stat(encodeFsName(chosen).constData(), &chosenInfo) == 0 && S_ISDIR(chosenInfo.st_mode);
    if (plan.chosenFolder) {
        // Said before any walk: refusing / or the home folder takes no time.
        if (places && (plan.refused = folderPlaceRefusal(*places, chosen))) {
            plan.program = program;
            return plan;
        }
        const FolderPrograms found = findPrograms(chosen);
        plan.programs = found.programs;
        Result<QString> picked = program;
        if (program.isEmpty())
            picked = onlyProgramOf(found);
        else if (Result<QString> inside = programInFolder(chosen, program); !inside)
            picked = failure(inside.error());
        if (!picked) {
            plan.problem = picked.error();
            // Kept, so that the pack names the same trouble after its own checks of the folder.
            plan.program = program;
            return plan;
        }
        // The program as it lies in the folder, a link on its way followed.
        const Result<QString> real = programInFolder(chosen, *picked);
        if (!real) {
            plan.problem = real.error();
            plan.program = program;
            return plan;
        }
        plan.item = chosen;
        plan.programPath = *real;
        plan.program = plan.programPath.mid(chosen.size() + 1);
        plan.withFolder = true;
        plan.neededDlls = dllsBeside(plan.programPath);
    } else {
        plan.programPath = chosen;
        plan.neededDlls = dllsBeside(chosen);
        plan.withFolder = scope == PackScope::WithFolder || (scope == PackScope::Auto && !plan.neededDlls.isEmpty());
        if (plan.withFolder) {
            plan.item = info.absolutePath();
            plan.program = info.fileName();
            if (places)
                plan.refused = folderPlaceRefusal(*places, plan.item);
        } else {
            plan.item = chosen;
        }
    }
    if (!plan.chosenFolder && measure)
        plan.setupKind = setupKindOf(chosen);
    if (plan.withFolder && measure && !plan.refused)
        plan.size = measureFolderSize(plan.item);
    if (const std::optional<PeProgram> pe = readPeProgram(plan.programPath))
        plan.is32Bit = pe->is32Bit();
    return plan;
}

QString readableSize(qint64 bytes)
{
    if (bytes < 1000)
        return QString::number(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    const char* const units[] = { "KB", "MB", "GB", "TB" };
    double value = double(bytes);
    int unit = -1;
    while (value >= 1000 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    return QString::number(value, 'f', value < 10 ? 1 : 0) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

} // namespace tolvan
