#include "programfolder.h"

#include "base/fsname.h"
#include "icons/peicon.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <functional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

namespace {

// Calls visit(relative path, lstat) for every entry under folder, depth first, without following
// links, until maxEntries were seen. Returns false when it stopped early.
bool walk(const QByteArray& folder, const QByteArray& relative, int depth, int& budget,
    const std::function<void(const QByteArray&, const struct stat&)>& visit)
{
    // Deeper than any real program folder; a bind-mount loop stops here.
    if (depth > 64)
        return false;
    DIR* dir = ::opendir((relative.isEmpty() ? folder : folder + '/' + relative).constData());
    if (!dir)
        return true;
    QByteArrayList subfolders;
    bool complete = true;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (--budget < 0) {
            complete = false;
            break;
        }
        const QByteArray inside = relative.isEmpty() ? name : relative + '/' + name;
        struct stat info { };
        if (::fstatat(::dirfd(dir), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        visit(inside, info);
        if (S_ISDIR(info.st_mode))
            subfolders.append(inside);
    }
    ::closedir(dir);
    for (const QByteArray& sub : subfolders) {
        if (!complete)
            break;
        complete = walk(folder, sub, depth + 1, budget, visit);
    }
    return complete;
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

QStringList programsInFolder(const QString& folder, int maxEntries)
{
    QStringList programs;
    int budget = maxEntries;
    walk(encodeFsName(folder), {}, 0, budget, [&](const QByteArray& relative, const struct stat& info) {
        if (S_ISREG(info.st_mode) && relative.toLower().endsWith(".exe"))
            programs.append(decodeFsName(relative));
    });
    std::sort(programs.begin(), programs.end(), [](const QString& a, const QString& b) {
        const qsizetype depthA = a.count(QLatin1Char('/'));
        const qsizetype depthB = b.count(QLatin1Char('/'));
        if (depthA != depthB)
            return depthA < depthB;
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return programs;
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
    // Each part is looked at without following a link, so the program cannot lead out of the
    // folder that is copied.
    QString path = folder;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        path += QLatin1Char('/') + parts.at(i);
        struct stat info { };
        const bool last = i + 1 == parts.size();
        if (::lstat(encodeFsName(path).constData(), &info) != 0
            || (last ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode)))
            return failure(FailureKind::Refused, QStringLiteral("the chosen folder holds no program ") + program);
    }
    return path;
}

FolderSize measureFolderSize(const QString& folder, int maxEntries)
{
    FolderSize size;
    int budget = maxEntries;
    size.complete = walk(encodeFsName(folder), {}, 0, budget, [&](const QByteArray&, const struct stat& info) {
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

PackPlan planPack(const QString& chosen, PackScope scope, const QString& program, bool measure)
{
    PackPlan plan;
    plan.chosen = chosen;
    const QFileInfo info(chosen);
    plan.chosenFolder = info.isDir();
    if (plan.chosenFolder) {
        plan.programs = programsInFolder(chosen);
        Result<QString> picked = program;
        if (program.isEmpty())
            picked = onlyProgramOf(plan.programs);
        else if (Result<QString> inside = programInFolder(chosen, program); !inside)
            picked = failure(inside.error());
        if (!picked) {
            plan.problem = picked.error();
            // Kept, so that the pack names the same trouble after its own checks of the folder.
            plan.program = program;
            return plan;
        }
        plan.item = chosen;
        plan.program = *picked;
        plan.programPath = chosen + QLatin1Char('/') + *picked;
        plan.withFolder = true;
        plan.neededDlls = dllsBeside(plan.programPath);
    } else {
        plan.programPath = chosen;
        plan.neededDlls = dllsBeside(chosen);
        plan.withFolder = scope == PackScope::WithFolder || (scope == PackScope::Auto && !plan.neededDlls.isEmpty());
        if (plan.withFolder) {
            plan.item = info.absolutePath();
            plan.program = info.fileName();
        } else {
            plan.item = chosen;
        }
    }
    if (!plan.chosenFolder && measure)
        plan.setupKind = setupKindOf(chosen);
    if (plan.withFolder && measure)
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
