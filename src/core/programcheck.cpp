/*
 * Predicts why a Windows program would not start under Wine, and explains a start that did fail. A
 * place to check is first built from a bundle or a bare program: its folders, prefix, Wine and DLL
 * overrides. The check then follows the program's import table breadth first, looks the DLLs up in
 * those folders and sorts what it finds so that the likeliest cause comes first. The lines, the
 * JSON and the pack warnings all read that sorted list. After a failed start the same check is
 * joined with the exit status and Wine's log, and the explanation is appended to that log.
 */
#include "programcheck.h"

#include "base/fsname.h"
#include "base/wineenvironment.h"
#include "icons/peicon.h"
#include "packer/bundle.h"
#include "packer/bundlereader.h"
#include "wine/winediscovery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

namespace tolvan {

namespace {

// The runtimes that programs ship or ask the user to install, by the DLLs they bring.
struct KnownRuntime {
    // Compared as it stands with names already in lower case, so an entry with a capital letter
    // would match nothing.
    const char* prefix;
    // Set into report()'s sentence after "it comes with", so it has to read as a noun phrase, with
    // its article where it needs one.
    const char* runtime;
};
// The first match wins, so versioned prefixes must stay above the bare ones: msvcp140_1.dll stops
// at msvcp140, while msvcp71.dll matches no version and falls through to msvcp. With msvcp on top,
// both would get the vague answer.
const KnownRuntime kKnownRuntimes[] = {
    { "msvcp140", "the Visual C++ 2015-2022 runtime" },
    { "vcruntime140", "the Visual C++ 2015-2022 runtime" },
    { "concrt140", "the Visual C++ 2015-2022 runtime" },
    { "msvcp120", "the Visual C++ 2013 runtime" },
    { "msvcr120", "the Visual C++ 2013 runtime" },
    { "msvcp110", "the Visual C++ 2012 runtime" },
    { "msvcr110", "the Visual C++ 2012 runtime" },
    { "msvcp100", "the Visual C++ 2010 runtime" },
    { "msvcr100", "the Visual C++ 2010 runtime" },
    { "msvcp90", "the Visual C++ 2008 runtime" },
    { "msvcr90", "the Visual C++ 2008 runtime" },
    { "msvcp80", "the Visual C++ 2005 runtime" },
    { "msvcr80", "the Visual C++ 2005 runtime" },
    { "msvcp", "a Visual C++ runtime" },
    { "msvcr", "a Visual C++ runtime" },
    { "vcruntime", "a Visual C++ runtime" },
    { "vcomp", "a Visual C++ runtime" },
    { "mfc", "a Visual C++ runtime (MFC)" },
    { "d3dx9_", "the DirectX End-User Runtime (June 2010)" },
    { "d3dx10_", "the DirectX End-User Runtime (June 2010)" },
    { "d3dx11_", "the DirectX End-User Runtime (June 2010)" },
    { "d3dcompiler_", "the DirectX End-User Runtime (June 2010)" },
    { "xinput", "the DirectX End-User Runtime (June 2010)" },
    { "xaudio2_", "the DirectX End-User Runtime (June 2010)" },
    { "x3daudio", "the DirectX End-User Runtime (June 2010)" },
    { "xapofx", "the DirectX End-User Runtime (June 2010)" },
    { "physx", "NVIDIA PhysX System Software" },
    { "nxcooking", "NVIDIA PhysX System Software" },
    { "cudart", "the NVIDIA CUDA runtime" },
    { "steam_api", "the Steam client" },
    { "steamclient", "the Steam client" },
    { "openal32", "OpenAL" },
};

QString knownRuntimeOf(const QString& lowerDll)
{
    for (const KnownRuntime& known : kKnownRuntimes) {
        if (lowerDll.startsWith(QLatin1String(known.prefix)))
            return QString::fromLatin1(known.runtime);
    }
    return {};
}

// Names Wine resolves through its API set schema rather than as files.
bool isApiSet(const QString& lowerDll)
{
    return lowerDll.startsWith(QLatin1String("api-ms-win-")) || lowerDll.startsWith(QLatin1String("ext-ms-"));
}

// lookUp() searches by file name, so a bare import such as foo has to become foo.dll, while
// winspool.drv has a dot and stays as it is.
QString withDll(QString name)
{
    // The loader adds ".dll" to a name without an extension.
    if (!name.contains(QLatin1Char('.')))
        name += QStringLiteral(".dll");
    return name;
}

// The regular files of a folder by lower-case name, read once per check. Links are followed: a
// DLL reached by a link loads like any other.
class FolderIndex {
public:
    // The reference points into m_folders, which the next call for a new folder may rearrange, so
    // take the value out before calling again. An empty, missing or unreadable folder gives an
    // empty index, and that is remembered too.
    const QHash<QString, QString>& of(const QString& folder)
    {
        const auto found = m_folders.constFind(folder);
        if (found != m_folders.constEnd())
            return *found;
        QHash<QString, QString> files;
        if (!folder.isEmpty()) {
            if (DIR* dir = ::opendir(encodeFsName(folder).constData())) {
                // Bounds the work in a huge folder: names past the first 100000 entries are not
                // indexed. Hidden entries use up the budget as well.
                int budget = 100000;
                while (const dirent* entry = ::readdir(dir)) {
                    if (--budget < 0)
                        break;
                    const QString name = decodeFsName(QByteArray(entry->d_name));
                    if (name.startsWith(QLatin1Char('.')))
                        continue;
                    // Subfolders get in here too; lookUp() calls stat on the one path it takes and
                    // passes over what is not a regular file. Of two names that differ only in
                    // letter case, the one read later stays.
                    files.insert(name.toLower(), folder + QLatin1Char('/') + name);
                }
                ::closedir(dir);
            }
        }
        return *m_folders.insert(folder, files);
    }

private:
    QHash<QString, QHash<QString, QString>> m_folders;
};

// What lookUp() searches: Default takes all folders, NativeOnly leaves out Wine's, BuiltinOnly
// leaves out the program's and the prefix's, and Disabled searches nowhere.
enum class OverrideMode { Default, NativeOnly, BuiltinOnly, Disabled };

// WINEDLLOVERRIDES: "name[,name...]=mode[;...]", the later setting of a name winning. Names are
// taken without a ".dll" and in any letter case, as Wine takes them.
QHash<QString, OverrideMode> parseOverrides(const QString& overrides)
{
    QHash<QString, OverrideMode> modes;
    for (const QString& part : overrides.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        const QString names = equals < 0 ? part : part.left(equals);
        const QString mode = equals < 0 ? QString() : part.mid(equals + 1).trimmed();
        // The mode is read by its letters. From "d3d9,dxgi=n;mscoree=" come NativeOnly for d3d9
        // and dxgi, and Disabled for mscoree, whose mode is empty.
        const bool native = mode.contains(QLatin1Char('n'));
        const bool builtin = mode.contains(QLatin1Char('b'));
        const OverrideMode value = native && builtin ? OverrideMode::Default
            : native                                 ? OverrideMode::NativeOnly
            : builtin                                ? OverrideMode::BuiltinOnly
                                                     : OverrideMode::Disabled;
        for (QString name : names.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            // lookUp() asks with a lower-case name whose ".dll" is cut off, so the keys must be
            // brought to the same form here or the override would not be seen.
            name = name.trimmed().toLower();
            if (name.endsWith(QLatin1String(".dll")))
                name.chop(4);
            if (!name.isEmpty())
                modes.insert(name, value);
        }
    }
    return modes;
}

// The value of WINEDLLOVERRIDES in an environment line of export words.
QString overridesIn(const QString& environment)
{
    // The value ends at the first quote or space. WINEDLLOVERRIDES="dxgi=n,b" followed by other
    // words gives dxgi=n,b.
    static const QRegularExpression pattern(QStringLiteral("WINEDLLOVERRIDES=\"?([^\" ]*)\"?"));
    const QRegularExpressionMatch match = pattern.match(environment);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Files count as well as folders, so an unpacked wine-mono folder and a downloaded wine-mono
// installer both match.
bool wineMonoIn(const QString& folder)
{
    const QDir dir(folder);
    return dir.exists()
        && !dir.entryList({ QStringLiteral("wine-mono*") }, QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
}

// Whether Wine Mono is where this Wine looks for it: in the prefix, beside the Wine, in the
// shared folders distributions use, or in the user's cache of Wine's downloads.
bool hasWineMono(const CheckPlace& place, const QString& wineDlls)
{
    if (!place.prefix.isEmpty() && QFileInfo::exists(place.prefix + QStringLiteral("/drive_c/windows/mono/mono-2.0")))
        return true;
    // The two relative paths climb from Wine's DLL folder to its installation root. From
    // /opt/wine/lib/wine/x86_64-windows three steps up reach /opt/wine; with a multiarch folder
    // between, as in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows, it takes four to reach /usr.
    QStringList folders;
    if (!wineDlls.isEmpty())
        folders << QDir::cleanPath(wineDlls + QStringLiteral("/../../../share/wine/mono"))
                << QDir::cleanPath(wineDlls + QStringLiteral("/../../../../share/wine/mono"));
    folders << QStringLiteral("/usr/share/wine/mono") << QStringLiteral("/opt/wine/mono");
    if (!place.home.isEmpty())
        folders << place.home + QStringLiteral("/.cache/wine");
    return std::any_of(folders.cbegin(), folders.cend(), wineMonoIn);
}

QString widthWords(bool bits32)
{
    return bits32 ? QStringLiteral("32-bit") : QStringLiteral("64-bit");
}

// One walk over the imports of one program, adding its findings to the check it was given. It
// keeps references to the place, the limits and the check, which must outlive it. An object is
// good for a single run(): the folders pile up in m_nativeFolders, and the results in m_found hold
// for one width only.
class Walk {
public:
    Walk(const CheckPlace& place, const CheckLimits& limits, ProgramCheck& check)
        : m_place(place)
        , m_limits(limits)
        , m_check(check)
        , m_overrides(parseOverrides(place.dllOverrides))
    {
    }

    void run(const PeProgram& program, bool bits32)
    {
        // Set before any lookup, because fits() and the wording of a wrong width depend on it.
        m_bits32 = bits32;
        // The program's folder has to go in first: it is searched before the others, and whereIs()
        // recognises it by its index 0.
        if (m_place.inProgramFolder)
            m_nativeFolders << QFileInfo(m_place.program).absolutePath();
        for (const QString& folder : m_place.appFolders) {
            if (!m_nativeFolders.contains(folder))
                m_nativeFolders << folder;
        }
        // The prefix's system folder for this width: a 64-bit prefix keeps 32-bit DLLs in syswow64.
        if (!m_place.prefix.isEmpty()) {
            // A 32-bit program in a prefix without syswow64 gets system32, as a purely 32-bit
            // prefix keeps its DLLs there. Without a prefix the folder stays empty and lookUp()
            // leaves it out.
            const QString windows = m_place.prefix + QStringLiteral("/drive_c/windows/");
            m_systemFolder = windows
                + (bits32 && QFileInfo::exists(windows + QStringLiteral("syswow64")) ? QStringLiteral("syswow64")
                                                                                     : QStringLiteral("system32"));
        }
        m_wineFolder = m_place.winePath.isEmpty() ? QString() : wineDllFolder(m_place.winePath, bits32);
        // Lets a reader of the result tell "nothing is missing" from "Wine's DLLs could not be
        // looked at", since in the second case absent DLLs are not reported.
        m_check.wineDllsKnown = !m_wineFolder.isEmpty();

        // An import still to be looked up, with the image that asks for it. The depth is 1 for the
        // program's own imports and one more for each DLL in between.
        struct Pending {
            PeImport import;
            QString neededBy;
            QString neededByPath;
            int depth;
        };
        // First in, first out: the program's own imports are handled before those of its DLLs, so
        // a finding names the importer closest to the program, and DLLs near the program are
        // looked up before the limit on their number is reached.
        std::deque<Pending> queue;
        auto enqueue = [&](const PeProgram& image, const QString& name, const QString& path, int depth) {
            for (const PeImport& import : image.importTable)
                queue.push_back({ import, name, path, depth });
        };
        enqueue(program, m_check.program, m_place.program, 1);
        QSet<QString> seen;
        while (!queue.empty()) {
            // Copied, not referenced, because pop_front() destroys the element.
            const Pending next = queue.front();
            queue.pop_front();
            const QString dll = withDll(next.import.dll);
            const QString key = dll.toLower();
            const Found found = lookUp(key);
            // Functions are checked for every importer, the DLL itself looked up once.
            if (found.image)
                checkFunctions(next.import, *found.image, dll, next.neededBy);
            // A second importer of the same DLL adds no second finding about the DLL, and stopping
            // here also ends cycles, as when a.dll imports b.dll and b.dll imports a.dll.
            if (seen.contains(key))
                continue;
            // Reaching the limit ends the whole walk, not just this DLL; what was found so far is
            // kept.
            if (int(seen.size()) >= m_limits.maxDlls)
                break;
            seen.insert(key);
            ++m_check.dllsLookedUp;
            report(found, next.import, dll, next.neededBy);
            // Only the DLLs that come with the program are followed: Wine's own agree with each
            // other, and a runtime installed into the prefix is the runtime's business.
            if (found.image && found.followed && next.depth < m_limits.maxDepth)
                enqueue(*found.image, QFileInfo(found.path).fileName(), found.path, next.depth + 1);
        }
    }

private:
    struct Found {
        // Missing is the starting value on purpose: lookUp() takes it to mean that nothing has
        // been found yet.
        enum class How { Found, Missing, Disabled, WrongWidth, BadDll, Unknown } how = How::Missing;
        QString path; // Found; WrongWidth and BadDll: the file that is not fit
        // Set only when a file of the right width was read. An API set counts as Found without
        // one, so its functions are not checked.
        std::optional<PeProgram> image;
        bool followed = false;
    };

    std::optional<PeProgram> readImage(const QString& path)
    {
        const auto cached = m_images.constFind(path);
        if (cached != m_images.constEnd())
            return *cached;
        // Read with functions, as checkFunctions() compares an importer's names with the exports.
        // An unreadable file is remembered as an empty value, so it is not read again.
        const std::optional<PeProgram> image = readPeProgram(path, {}, PeParts::WithFunctions);
        m_images.insert(path, image);
        return image;
    }

    // Compares the PE machine field with the program's width: 0x14c is x86, 0x8664 is x64.
    bool fits(const PeProgram& image) const { return m_bits32 ? image.machine == 0x14c : image.machine == 0x8664; }

    // Finds the file that would be loaded for a lower-case DLL name, or the reason there is none.
    // The folders are tried in order: the program's, the prefix's system folder, then Wine's own,
    // less those the override rules out. The answer is kept whatever it is, so each name is
    // searched for once.
    Found lookUp(const QString& key)
    {
        const auto cached = m_found.constFind(key);
        if (cached != m_found.constEnd())
            return *cached;
        Found found;
        QString stem = key;
        if (stem.endsWith(QLatin1String(".dll")))
            stem.chop(4);
        const OverrideMode mode = m_overrides.value(stem, OverrideMode::Default);
        if (mode == OverrideMode::Disabled) {
            found.how = Found::How::Disabled;
        } else {
            QStringList folders;
            if (mode != OverrideMode::BuiltinOnly) {
                folders << m_nativeFolders;
                if (!m_systemFolder.isEmpty())
                    folders << m_systemFolder;
            }
            const qsizetype shipped = m_nativeFolders.size();
            if (mode != OverrideMode::NativeOnly && !m_wineFolder.isEmpty())
                folders << m_wineFolder;
            // The first file of the right name that cannot be used. It matters only if no later
            // folder has a fitting one: a 32-bit foo.dll beside a 64-bit program is not mentioned
            // when Wine has a 64-bit foo.dll.
            Found unfit;
            for (qsizetype i = 0; i < folders.size(); ++i) {
                const QString path = m_index.of(folders[i]).value(key);
                if (path.isEmpty())
                    continue;
                struct stat info { };
                // stat follows links, so a link to a DLL passes, while a folder named like a DLL
                // or a dangling link does not.
                if (::stat(encodeFsName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
                    continue;
                const std::optional<PeProgram> image = readImage(path);
                // The loader passes over a DLL of the other width and looks on.
                if (image && fits(*image)) {
                    found.how = Found::How::Found;
                    found.path = path;
                    found.image = image;
                    found.followed = i < shipped;
                    break;
                }
                if (unfit.how == Found::How::Missing) {
                    unfit.how = image ? Found::How::WrongWidth : Found::How::BadDll;
                    unfit.path = path;
                }
            }
            // An unfit file explains more than "missing" and goes first. An API set name needs no
            // file and counts as found, unless the override asks for native DLLs only. If Wine's
            // folder is not known, the DLL may well be in it, so the answer is Unknown and
            // report() stays silent.
            if (found.how != Found::How::Found) {
                if (unfit.how != Found::How::Missing)
                    found = unfit;
                else if (isApiSet(key) && mode != OverrideMode::NativeOnly)
                    found.how = Found::How::Found;
                else if (m_wineFolder.isEmpty())
                    found.how = Found::How::Unknown;
            }
        }
        m_found.insert(key, found);
        return found;
    }

    void add(CheckFinding finding) { m_check.findings << std::move(finding); }

    // "beside Game.exe", "in the prefix", "in Wine": where a file found lies, for a sentence.
    QString whereIs(const QString& path) const
    {
        const QString folder = QFileInfo(path).absolutePath();
        // The flag is tested first because without it index 0 holds one of the app's folders;
        // value(0) gives an empty string for an empty list.
        if (m_place.inProgramFolder && folder == m_nativeFolders.value(0))
            return QStringLiteral("beside ") + m_check.program;
        if (folder == m_systemFolder)
            return QStringLiteral("in the prefix's ") + QFileInfo(folder).fileName();
        if (folder == m_wineFolder)
            return QStringLiteral("in Wine's own DLLs");
        return QStringLiteral("in ") + folder;
    }

    // Turns a lookup into at most one finding. It is called once per DLL name, so the importer it
    // names is the first one met in the walk.
    void report(const Found& found, const PeImport& import, const QString& dll, const QString& neededBy)
    {
        CheckFinding finding;
        finding.dll = dll;
        finding.neededBy = neededBy;
        finding.delayed = import.delayed;
        const QString needed = import.delayed
            ? QStringLiteral(" (needed by ") + neededBy + QStringLiteral(" when it first uses it)")
            : QStringLiteral(" (needed by ") + neededBy + QLatin1Char(')');
        switch (found.how) {
        case Found::How::Found:
        case Found::How::Unknown:
            return;
        case Found::How::Missing: {
            finding.kind = CheckFinding::Kind::MissingDll;
            finding.runtime = knownRuntimeOf(dll.toLower());
            finding.text = dll + QStringLiteral(" is missing") + needed;
            // Compared with the exact words in kKnownRuntimes; a change of the wording there has
            // to be made here too, or the sentence turns into "it comes with the Steam client".
            if (finding.runtime == QLatin1String("the Steam client"))
                finding.text += QStringLiteral(": it needs the Steam client");
            else if (!finding.runtime.isEmpty())
                finding.text += QStringLiteral(": it comes with ") + finding.runtime;
            break;
        }
        case Found::How::Disabled:
            finding.kind = CheckFinding::Kind::DisabledDll;
            finding.text = dll + QStringLiteral(" is turned off by the app's DLL overrides") + needed;
            break;
        case Found::How::WrongWidth: {
            finding.kind = CheckFinding::Kind::WrongWidth;
            const QString name = QFileInfo(found.path).fileName();
            finding.text = name + QLatin1Char(' ') + whereIs(found.path) + QStringLiteral(" is ")
                + widthWords(!m_bits32) + QStringLiteral("; ") + neededBy + QStringLiteral(" is ")
                + widthWords(m_bits32);
            break;
        }
        case Found::How::BadDll:
            finding.kind = CheckFinding::Kind::BadDll;
            finding.text = QFileInfo(found.path).fileName() + QLatin1Char(' ') + whereIs(found.path)
                + QStringLiteral(" is not a Windows DLL") + needed;
            break;
        }
        add(finding);
    }

    // Runs before run() skips DLLs already seen, so two importers that miss functions of the same
    // DLL each get their own findings.
    void checkFunctions(const PeImport& import, const PeProgram& image, const QString& dll, const QString& neededBy)
    {
        // A DLL without an export table exports nothing, so every named import fails; ordinals
        // are not checked.
        for (const QString& function : import.functions) {
            if (function.startsWith(QLatin1Char('#')) || image.exports.contains(function))
                continue;
            // The importer is part of the key: only the same function, of the same DLL, for the
            // same importer is a repeat, as when an image lists a DLL in more than one import
            // entry.
            const QString key = dll.toLower() + QLatin1Char('/') + function + QLatin1Char('/') + neededBy;
            if (m_functionsReported.contains(key))
                continue;
            m_functionsReported.insert(key);
            CheckFinding finding;
            finding.kind = CheckFinding::Kind::MissingFunction;
            finding.dll = dll;
            finding.neededBy = neededBy;
            finding.function = function;
            finding.delayed = import.delayed;
            finding.text = dll + QStringLiteral(" does not export ") + function + QStringLiteral(" (needed by ")
                + neededBy + QLatin1Char(')');
            add(finding);
        }
    }

    const CheckPlace& m_place;
    const CheckLimits& m_limits;
    ProgramCheck& m_check;
    QHash<QString, OverrideMode> m_overrides;
    bool m_bits32 = false;
    QStringList m_nativeFolders;
    QString m_systemFolder;
    // Empty when no Wine is known or its DLLs were not found; lookUp() then answers Unknown
    // instead of Missing.
    QString m_wineFolder;
    FolderIndex m_index;
    // By path, as several names or folders may need an image, while m_found is by lower-case DLL
    // name and holds the outcome of the whole search.
    QHash<QString, std::optional<PeProgram>> m_images;
    QHash<QString, Found> m_found;
    QSet<QString> m_functionsReported;
};

// How likely a finding is the reason a program does not start: lower first.
int rank(const CheckFinding& finding)
{
    // Remarks go to the very end, and a delayed import goes behind the others because it is needed
    // only when first used: a delayed missing DLL (6) comes after a missing function (4). Only the
    // order of the numbers matters.
    if (!finding.problem)
        return 9;
    if (finding.delayed)
        return 6;
    switch (finding.kind) {
    case CheckFinding::Kind::NoWine32:
        return 0;
    case CheckFinding::Kind::DotNet:
        return 1;
    case CheckFinding::Kind::WrongWidth:
    case CheckFinding::Kind::BadDll:
        return 2;
    case CheckFinding::Kind::MissingDll:
    case CheckFinding::Kind::DisabledDll:
        return 3;
    case CheckFinding::Kind::MissingFunction:
        return 4;
    }
    return 5;
}

// These words are the "kind" values in toJson(), so changing one changes the output for whoever
// reads it.
const char* kindName(CheckFinding::Kind kind)
{
    switch (kind) {
    case CheckFinding::Kind::NoWine32:
        return "no-wine32";
    case CheckFinding::Kind::MissingDll:
        return "missing-dll";
    case CheckFinding::Kind::DisabledDll:
        return "disabled-dll";
    case CheckFinding::Kind::WrongWidth:
        return "wrong-width";
    case CheckFinding::Kind::BadDll:
        return "bad-dll";
    case CheckFinding::Kind::MissingFunction:
        return "missing-function";
    case CheckFinding::Kind::DotNet:
        return "dotnet";
    }
    return "";
}

} // namespace

// A remark, such as a .NET program for which Wine Mono was found, is a finding but not a problem.
bool ProgramCheck::hasProblems() const
{
    return std::any_of(findings.cbegin(), findings.cend(), [](const CheckFinding& f) { return f.problem; });
}

// Takes the first in list order, which is the likeliest cause only because checkProgram() sorts
// the findings by rank(). Empty if there is no problem.
QString ProgramCheck::firstProblem() const
{
    for (const CheckFinding& finding : findings) {
        if (finding.problem)
            return finding.text;
    }
    return {};
}

QStringList ProgramCheck::lines() const
{
    QStringList lines;
    for (const CheckFinding& finding : findings)
        lines << finding.text;
    // Asks for problems, not for an empty list: a .NET program that Wine Mono runs gets its remark
    // and this line as well.
    if (!hasProblems())
        lines << QStringLiteral("no problem found");
    return lines;
}

QByteArray ProgramCheck::toJson() const
{
    QJsonArray list;
    int problems = 0;
    for (const CheckFinding& finding : findings) {
        QJsonObject item { { QStringLiteral("kind"), QLatin1String(kindName(finding.kind)) },
            { QStringLiteral("problem"), finding.problem }, { QStringLiteral("text"), finding.text } };
        // Empty fields and a false "delayed" are left out of an item, so a reader has to treat an
        // absent key as empty or false.
        if (!finding.dll.isEmpty())
            item.insert(QStringLiteral("dll"), finding.dll);
        if (!finding.neededBy.isEmpty())
            item.insert(QStringLiteral("neededBy"), finding.neededBy);
        if (!finding.function.isEmpty())
            item.insert(QStringLiteral("function"), finding.function);
        if (!finding.runtime.isEmpty())
            item.insert(QStringLiteral("runtime"), finding.runtime);
        if (finding.delayed)
            item.insert(QStringLiteral("delayed"), true);
        list.append(item);
        problems += finding.problem ? 1 : 0;
    }
    const QJsonObject root { { QStringLiteral("program"), program }, { QStringLiteral("problems"), problems },
        { QStringLiteral("is32Bit"), is32Bit }, { QStringLiteral("isDotNet"), isDotNet },
        { QStringLiteral("wineDllsKnown"), wineDllsKnown }, { QStringLiteral("findings"), list } };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Fails only if the program is not there or cannot be read as a PE file. What is wrong with a
// readable program comes back as findings in a successful result.
Result<ProgramCheck> checkProgram(const CheckPlace& place, const CheckLimits& limits)
{
    const QFileInfo info(place.program);
    if (!info.exists())
        return failure(FailureKind::Missing, place.program + QStringLiteral(" is not there"));
    const std::optional<PeProgram> program = readPeProgram(place.program, {}, PeParts::WithFunctions);
    if (!program)
        return failure(FailureKind::Refused, info.fileName() + QStringLiteral(" is not a Windows program"));

    ProgramCheck check;
    // Has to be set before the walk, which uses the name as the first importer and in "beside
    // ...".
    check.program = info.fileName();
    check.is32Bit = program->is32Bit();
    check.isDotNet = program->clr.has_value();
    // The check goes on after this finding, so missing DLLs are listed too, but rank() puts this
    // one first.
    if (check.is32Bit && !place.hasWine32) {
        CheckFinding finding;
        finding.kind = CheckFinding::Kind::NoWine32;
        finding.neededBy = check.program;
        finding.text = check.program
            + QStringLiteral(" is a 32-bit program, and no Wine that runs 32-bit programs is installed");
        if (!place.wine32Hint.isEmpty())
            finding.text += QStringLiteral(" (") + place.wine32Hint + QLatin1Char(')');
        check.findings << finding;
    }
    Walk walk(place, limits, check);
    walk.run(*program, check.is32Bit);

    if (program->clr) {
        CheckFinding finding;
        finding.kind = CheckFinding::Kind::DotNet;
        finding.neededBy = check.program;
        finding.runtime = program->clr->runtimeVersion;
        const QString asks = finding.runtime.isEmpty() ? QStringLiteral("a .NET runtime")
                                                       : QStringLiteral(".NET runtime ") + finding.runtime;
        const QString width
            = program->isAnyCpuDotNet() ? QStringLiteral(" built for any processor (it runs as 64-bit)") : QString();
        const QString wineDlls = place.winePath.isEmpty() ? QString() : wineDllFolder(place.winePath, false);
        // The finding is added in either case; the flag makes it a problem or a mere remark, and
        // so decides its rank and its sentence.
        finding.problem = !hasWineMono(place, wineDlls);
        finding.text = check.program + QStringLiteral(" is a .NET program") + width + QStringLiteral(" that asks for ")
            + asks
            + (finding.problem ? QStringLiteral(", and no Wine Mono was found for this Wine (install wine-mono)")
                               : QStringLiteral("; Wine Mono runs it"));
        check.findings << finding;
    }
    // Stable, so findings of equal rank keep the order of the walk and the DLL closest to the
    // program stays first among them.
    std::stable_sort(check.findings.begin(), check.findings.end(),
        [](const CheckFinding& a, const CheckFinding& b) { return rank(a) < rank(b); });
    return check;
}

Result<CheckPlace> checkPlaceOfBundle(const Paths& paths, const QString& bundlePath)
{
    const BundleInfo bundle = Bundle(bundlePath).read();
    const Result<LauncherValues> values = ourLauncherValues(bundle);
    if (!values)
        return failure(values.error());
    CheckPlace place;
    place.program = values->executableCopyPath;
    // Only a working directory other than the program's own folder is added as a further folder to
    // search.
    if (!values->workingDirectory.isEmpty() && values->workingDirectory != QFileInfo(place.program).absolutePath())
        place.appFolders << values->workingDirectory;
    place.prefix = values->prefixPath;
    place.winePath = values->winePath;
    place.hasWine32 = findWine32(paths).has_value();
    place.wine32Hint = wine32InstallHint();
    const QString modeOverrides = values->mode == Mode::Dx12Metal ? overridesIn(dx12MetalVariables()) : QString();
    place.dllOverrides = modeOverrides;
    // Put after the mode's overrides because the later setting of a name wins in parseOverrides():
    // with "dxgi=n" from the mode and "dxgi=b" from the settings, dxgi is BuiltinOnly. If the mode
    // gives none, the text starts with a semicolon, whose empty part is skipped.
    if (!values->settings.dllOverrides.isEmpty())
        place.dllOverrides += QLatin1Char(';') + values->settings.dllOverrides;
    place.home = paths.home;
    return place;
}

// Without a bundle there is no prefix and there are no overrides, so only the program's folder and
// Wine's DLLs can be searched. An empty winePath means the Wine that findWine() gives; if that
// finds none, the path stays empty and the DLLs count as unknown.
CheckPlace checkPlaceOfProgram(const Paths& paths, const QString& programPath, const QString& winePath)
{
    CheckPlace place;
    place.program = programPath;
    place.winePath = winePath.isEmpty() ? findWine(paths).value_or(QString()) : winePath;
    place.hasWine32 = findWine32(paths).has_value();
    place.wine32Hint = wine32InstallHint();
    place.home = paths.home;
    return place;
}

// No value means that nothing could be checked, be it for a plan without a program, a plan with a
// problem or a failed check; it does not mean that the program has no problems.
std::optional<ProgramCheck> checkBeforePacking(const Paths& paths, const PackPlan& plan)
{
    if (plan.programPath.isEmpty() || plan.problem)
        return std::nullopt;
    CheckPlace place = checkPlaceOfProgram(paths, plan.programPath);
    // A program packed alone finds nothing of its folder in the bundle.
    place.inProgramFolder = plan.withFolder || plan.chosenFolder;
    const Result<ProgramCheck> checked = checkProgram(place);
    if (!checked)
        return std::nullopt;
    return *checked;
}

// A missing 32-bit Wine is left out here, although hasProblems() counts it, so the list can be
// empty for a check that has problems.
QStringList packWarnings(const ProgramCheck& check)
{
    QStringList warnings;
    for (const CheckFinding& finding : check.findings) {
        if (finding.problem && finding.kind != CheckFinding::Kind::NoWine32)
            warnings << finding.text;
    }
    return warnings;
}

// Finds the folder of Wine's DLLs for a width by trying the usual layouts around the real Wine
// binary. Empty if the path leads nowhere or no layout has enough DLLs.
QString wineDllFolder(const QString& winePath, bool bits32)
{
    // Links are resolved first, as the layouts are relative to where the binary really lies: a
    // link /usr/bin/wine to /opt/wine/bin/wine must lead to /opt/wine/lib/wine. The result is
    // empty for a path that does not exist.
    QString wine = QFileInfo(winePath).canonicalFilePath();
    if (wine.isEmpty())
        return {};
    // A small script that execs another Wine (the wrappers put where Wine is expected) leads there.
    QFile file(wine);
    // The size limit keeps real binaries from being read and searched as text.
    if (QFileInfo(wine).size() < 4096 && file.open(QIODevice::ReadOnly)) {
        const QByteArray text = file.read(4096);
        if (text.startsWith("#!")) {
            // Takes an absolute path only: exec "/opt/wine/bin/wine" "$@" gives
            // /opt/wine/bin/wine, while exec wine gives no match and the script's own path is
            // kept.
            static const QRegularExpression exec(QStringLiteral("exec\\s+\"?(/[^\"\\s]+)"));
            const QRegularExpressionMatch match = exec.match(QString::fromUtf8(text));
            if (match.hasMatch()) {
                const QString target = QFileInfo(match.captured(1)).canonicalFilePath();
                // One step only: a script that leads to another script is not followed further.
                if (!target.isEmpty() && target != wine)
                    wine = target;
            }
        }
    }
    const QString arch = bits32 ? QStringLiteral("i386-windows") : QStringLiteral("x86_64-windows");
    const QString bin = QFileInfo(wine).absolutePath();
    const QStringList candidates {
        bin + QStringLiteral("/../lib/wine/") + arch,
        bin + QStringLiteral("/../lib64/wine/") + arch,
        // Debian and Ubuntu keep the loader in /usr/lib/wine and the DLLs by multiarch triple.
        bin + QStringLiteral("/../x86_64-linux-gnu/wine/") + arch,
        bin + QStringLiteral("/../i386-linux-gnu/wine/") + arch,
        bin + QStringLiteral("/../aarch64-linux-gnu/wine/") + arch,
        bin + QStringLiteral("/../lib/x86_64-linux-gnu/wine/") + arch,
        bin + QStringLiteral("/../lib/i386-linux-gnu/wine/") + arch,
        bin + QStringLiteral("/../lib/aarch64-linux-gnu/wine/") + arch,
    };
    // The order decides when several layouts exist: the first folder with at least 11 DLLs is
    // taken.
    for (const QString& candidate : candidates) {
        const QString clean = QDir::cleanPath(candidate);
        // A folder with a handful of files is the other width's leftovers, not Wine's DLLs.
        if (QDir(clean).entryList({ QStringLiteral("*.dll") }, QDir::Files).size() > 10)
            return clean;
    }
    return {};
}

QString ntStatusWords(quint32 status)
{
    // Wine ends a program the loader could not start with the NT status; a Unix parent sees its
    // low byte.
    struct Named {
        quint32 status;
        const char* words;
    };
    static const Named named[] = {
        { 0xc0000135u, "a DLL was not found" },
        { 0xc000007bu, "a program or DLL is not valid for this system (often the wrong width)" },
        { 0xc0000139u, "a function was not found in a DLL" },
        { 0xc0000142u, "a DLL could not start" },
    };
    // Both forms are accepted: 0xc0000135 in full, or its low byte 0x35, which a Unix parent sees
    // as status 53. None of the low bytes is 0, so a clean exit gets no words.
    for (const Named& n : named) {
        if (status == n.status || status == (n.status & 0xffu))
            return QString::fromLatin1(n.words);
    }
    return {};
}

// Picks the one line of Wine's log that best explains a failed start: the first import_dll error,
// or failing that the first other module error. Empty if there is neither.
QString wineRootCause(const QByteArray& log)
{
    QString fallback;
    for (const QByteArray& raw : log.split('\n')) {
        const qsizetype at = raw.indexOf("err:module:");
        if (at < 0)
            continue;
        // Cuts off what stands before the marker, such as a thread number:
        // "0024:err:module:import_dll ..." becomes "err:module:import_dll ...", which the
        // startsWith() test below relies on.
        const QString line = QString::fromUtf8(raw.mid(at)).trimmed();
        // Making a prefix runs Wine's own helpers, some of which fail harmlessly on a system
        // without 32-bit support: not the program's reason.
        if (line.contains(QLatin1String("rundll32")) || line.contains(QLatin1String("wineboot"))
            || line.contains(QLatin1String("syswow64")))
            continue;
        // The first missing DLL is the cause; what follows is the cascade it set off.
        if (line.startsWith(QLatin1String("err:module:import_dll")))
            return line;
        if (fallback.isEmpty())
            fallback = line;
    }
    return fallback;
}

// Says whether a run that ended counts as one that did not start. An exit status known to
// ntStatusWords() is enough by itself, however long the run took; anything else that went wrong
// counts only if it came soon after the start.
bool isFailedStart(const RunState& state)
{
    if (state.kind != RunState::Kind::Exited && state.kind != RunState::Kind::Killed)
        return false;
    if (state.kind == RunState::Kind::Exited && !ntStatusWords(quint32(state.status)).isEmpty() && state.status != 0)
        return true;
    const bool wentWrong = state.kind == RunState::Kind::Killed || state.status != 0 || !state.crash.isEmpty();
    // The Library's rule: what goes wrong within seconds of the start most likely never got going.
    const bool quick = state.started.isValid() && state.ended.isValid() && state.started.secsTo(state.ended) <= 10;
    return wentWrong && quick;
}

namespace {

// The log of the run, up to its last limit bytes: Wine's reasons come near the end of a failed
// start. Only a regular file is read, without following a link.
QByteArray logTail(const QString& path, qint64 limit)
{
    // O_NONBLOCK keeps the open from waiting if the path is a pipe, and O_NOFOLLOW makes it fail
    // on a link. The type is then checked on the open descriptor, so it is that of the very file
    // being read.
    const int fd = ::open(encodeFsName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray text;
    struct stat info { };
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // With a limit of 262144, a log of 300000 bytes is read from offset 37856 and a log of
        // 1000 bytes from 0.
        const qint64 from = std::max<qint64>(0, qint64(info.st_size) - limit);
        text.resize(qsizetype(info.st_size - from));
        const ssize_t got = ::pread(fd, text.data(), size_t(text.size()), off_t(from));
        // Cut to what was really read, as the file may have shrunk since fstat; an error leaves
        // the text empty.
        text.resize(got > 0 ? qsizetype(got) : 0);
    }
    ::close(fd);
    return text;
}

void appendToLog(const QString& path, const QByteArray& text)
{
    // Without O_CREAT a missing log is not created, and O_APPEND puts each write at the end even
    // if something else is writing to the log.
    const int fd = ::open(encodeFsName(path).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info { };
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        qsizetype done = 0;
        while (done < text.size()) {
            // A write may take only part of the text, so the loop goes on from where it stopped.
            // An error ends it, and the rest is dropped without a report.
            const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
            if (n <= 0)
                break;
            done += qsizetype(n);
        }
    }
    ::close(fd);
}

} // namespace

// Gathers the status, Wine's own error and a fresh check of the bundle, appends them all to the
// run's log and returns the single best reason. If there is no reason, it returns an empty string
// and leaves the log alone.
QString explainFailedStart(const Paths& paths, const QString& bundlePath, const RunState& state)
{
    QStringList lines;
    QString reason;
    const QString words = state.kind == RunState::Kind::Exited ? ntStatusWords(quint32(state.status)) : QString();
    if (!words.isEmpty())
        lines << QStringLiteral("status ") + QString::number(state.status) + QStringLiteral(": ") + words;
    const RunFiles files = runFiles(paths, appNameOf(bundlePath));
    // The log is read before the explanation is appended, so this call does not find its own lines
    // in it.
    const QString wineSays = wineRootCause(logTail(files.log, 256 * 1024));
    if (!wineSays.isEmpty())
        lines << QStringLiteral("Wine says: ") + wineSays;
    // A bundle or program that cannot be checked is no error here; the status and Wine's log still
    // have to explain the failure.
    if (const Result<CheckPlace> place = checkPlaceOfBundle(paths, bundlePath)) {
        if (const Result<ProgramCheck> checked = checkProgram(*place)) {
            for (const CheckFinding& finding : checked->findings)
                lines << finding.text;
            reason = checked->firstProblem();
        }
    }
    // The check's first problem wins because it is worded for the user; Wine's line comes next and
    // the bare status last. With status 53, no line from Wine and no problem found, the reason is
    // "status 53: a DLL was not found".
    if (reason.isEmpty())
        reason = !wineSays.isEmpty() ? QStringLiteral("Wine says ") + wineSays
            : !words.isEmpty()
            ? QStringLiteral("status ") + QString::number(state.status) + QStringLiteral(": ") + words
            : QString();
    if (reason.isEmpty())
        return {};
    QByteArray text = "---- TolvanPacker: why " + appNameOf(bundlePath).toUtf8() + " did not start\n";
    for (const QString& line : lines)
        text += line.toUtf8() + '\n';
    appendToLog(files.log, text);
    return reason;
}

} // namespace tolvan
