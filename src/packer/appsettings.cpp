/*
 * Checks the launch settings of one app, writes them as a block of bash lines and parses such a
 * block back. settingsBlock() pastes variable names in unquoted and tests nothing, so settings
 * must have passed checkLaunchSettings() before they reach it. readSettingsBlock() walks the text
 * with the same literals the writer uses, runs the checks on what it found, then writes the block
 * anew and compares. Writer and reader therefore have to change together. The path of a chosen
 * Wine is not in the block, which holds just a flag for it; checkWinePath() tests that path on the
 * disk.
 */
#include "appsettings.h"

#include "base/bashquote.h"
#include "base/fsname.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

namespace {

// The block's first and last lines. The first says where the settings are changed, for whoever
// reads the launcher; both make the block one clearly separated piece of the launcher.
const QLatin1StringView kBegin("# Settings of this app: tolvanpack settings, or Settings... in the Library\n");
// The reader compares these texts character for character, so a changed word here makes launchers
// that were already written with the old text unreadable.
const QLatin1StringView kEnd("# End of settings\n");
// To bash this is a comment, but the reader takes its presence as wineChosen, so it carries data.
const QLatin1StringView kWineChosen("# The Wine below was chosen in the settings\n");
// The "--" ends the options of set: without it a first word such as "-e" would switch on a shell
// option instead of becoming an argument.
const QLatin1StringView kArgumentsStart("set --");
const QLatin1StringView kArgumentsEnd(" \"$@\"\n");
// The ":+" form adds the old value and a ";" only if there is an old value. With "a=n" already set
// and "b=b" added, the result is "a=n;b=b"; with nothing set it is "b=b", without a stray ";" in
// front.
const QLatin1StringView kOverridesStart("export WINEDLLOVERRIDES=\"${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}");

// Moves at past literal only on a match. A failed try leaves it in place, so callers can test one
// alternative after another. With at at the end of the text the rest is empty and nothing matches.
bool expect(const QString& text, qsizetype& at, QLatin1StringView literal)
{
    if (QStringView(text).mid(at).startsWith(literal)) {
        at += literal.size();
        return true;
    }
    return false;
}

// Compares ASCII ranges instead of asking QChar::isLetter(), which would also accept letters such
// as "é" that bash does not allow in a name.
bool isNameStart(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || c == QLatin1Char('_');
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// The separators of the override syntax, ",", ";" and "=", are not among these, so a library name
// can never be taken for two entries.
bool isLibraryNameChar(QChar c)
{
    return isNameChar(c) || c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char('+');
}

std::unexpected<Failure> refused(const QString& why)
{
    return failure(FailureKind::Refused, why);
}

// Only these characters are shown as they are in a reason; anything else would make the
// message itself hard to read (a line feed, a control character).
QString shown(const QString& value)
{
    QString out;
    for (const QChar c : value) {
        if (c.isPrint() && c != QLatin1Char('"'))
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// The variables bash keeps for itself. The launcher is a bash script, and exporting one of these
// there fails ("readonly variable" at every start: UID, EUID, PPID, SHELLOPTS, BASHOPTS), is
// overwritten or ignored before the program starts (RANDOM, SECONDS, LINENO, BASHPID, GROUPS,
// FUNCNAME, PIPESTATUS, "_", ...), or changes how the launcher itself runs (IFS,
// POSIXLY_CORRECT). Every name bash reserves with its own prefix goes with them.
bool isBashOwn(const QString& name)
{
    static const QStringList names {
        QStringLiteral("BASH"),
        QStringLiteral("BASHOPTS"),
        QStringLiteral("BASHPID"),
        QStringLiteral("DIRSTACK"),
        QStringLiteral("EPOCHREALTIME"),
        QStringLiteral("EPOCHSECONDS"),
        QStringLiteral("EUID"),
        QStringLiteral("FUNCNAME"),
        QStringLiteral("GROUPS"),
        QStringLiteral("HISTCMD"),
        QStringLiteral("IFS"),
        QStringLiteral("LINENO"),
        QStringLiteral("OPTIND"),
        QStringLiteral("PIPESTATUS"),
        QStringLiteral("POSIXLY_CORRECT"),
        QStringLiteral("PPID"),
        QStringLiteral("RANDOM"),
        QStringLiteral("SECONDS"),
        QStringLiteral("SHELLOPTS"),
        QStringLiteral("SHLVL"),
        QStringLiteral("SRANDOM"),
        QStringLiteral("UID"),
        QStringLiteral("_"),
    };
    // The prefix test includes the underscore, so "BASH", "BASHOPTS" and "BASHPID" need their own
    // entries above, while an unrelated name such as "BASHFUL" remains allowed.
    return names.contains(name) || name.startsWith(QLatin1String("BASH_"));
}

} // namespace

Result<> checkArgument(const QString& word)
{
    // Bash and the argument list of a new process both use NUL-terminated strings, so the word
    // would be cut off or changed at that point.
    if (word.contains(QChar(0)))
        return refused(QStringLiteral("an argument cannot hold a NUL character"));
    return {};
}

// The order matters: front() needs a name that is not empty, and the later reasons print the name
// without shown() because by then it holds nothing but plain characters. Passing also means the
// name can stand unquoted in an export line.
Result<> checkVariableName(const QString& name)
{
    if (name.isEmpty())
        return refused(QStringLiteral("a variable needs a name"));
    if (!isNameStart(name.front()))
        return refused(
            QStringLiteral("the variable name ") + shown(name) + QStringLiteral(" must start with a letter or \"_\""));
    for (const QChar c : name) {
        if (!isNameChar(c))
            return refused(QStringLiteral("the variable name ") + shown(name)
                + QStringLiteral(" may hold only letters, digits and \"_\""));
    }
    if (name == QLatin1String("WINEPREFIX") || name == QLatin1String("WINEARCH"))
        return refused(name + QStringLiteral(" belongs to the app's own prefix and cannot be set"));
    if (name == QLatin1String("WINEDLLOVERRIDES"))
        return refused(
            QStringLiteral("WINEDLLOVERRIDES is set with the DLL overrides setting, which adds to the mode's own"));
    if (isBashOwn(name))
        return refused(name
            + QStringLiteral(" is a variable that bash keeps for itself, so the program would not get it as given; "
                             "choose another name"));
    return {};
}

Result<> checkVariableNameInFolder(const QString& name)
{
    // The general rules go first, so a malformed name gets the reason that fits it; what is left
    // to test here are the two names that cd changes.
    if (Result<> checked = checkVariableName(name); !checked)
        return checked;
    if (name == QLatin1String("PWD") || name == QLatin1String("OLDPWD"))
        return refused(name
            + QStringLiteral(" is set by bash when the app starts in its program's folder, so the program would not "
                             "get it as given; choose another name"));
    return {};
}

Result<> checkVariableValue(const QString& value)
{
    if (value.contains(QChar(0)))
        return refused(QStringLiteral("a variable's value cannot hold a NUL character"));
    return {};
}

Result<EnvironmentVariable> parseVariable(const QString& assignment)
{
    // Splitting at the first "=" lets the value hold more of them: "A=b=c" gives the name "A" and
    // the value "b=c". "A=" gives an empty value, which is accepted, while "=b" gives an empty
    // name, which checkVariableName() refuses.
    const qsizetype equals = assignment.indexOf(QLatin1Char('='));
    if (equals < 0)
        return refused(QStringLiteral("a variable is given as NAME=VALUE, not ") + shown(assignment));
    EnvironmentVariable variable { assignment.left(equals), assignment.mid(equals + 1) };
    if (Result<> name = checkVariableName(variable.name); !name)
        return failure(name.error());
    if (Result<> value = checkVariableValue(variable.value); !value)
        return failure(value.error());
    return variable;
}

Result<> checkDllOverrides(const QString& overrides)
{
    if (overrides.isEmpty())
        return {};
    const QString syntax = QStringLiteral(" (Wine's syntax is name[,name...]=mode, entries separated by \";\", "
                                          "mode one of n, b, n,b, b,n or nothing to disable)");
    // For "d3d11,dxgi=n,b;foo=" this gives two entries: "d3d11" and "dxgi" with mode "n,b", then
    // "foo" with the empty mode that disables it. split() keeps empty parts, so a trailing ";"
    // yields an empty entry, which is refused for having no "=".
    for (const QString& entry : overrides.split(QLatin1Char(';'))) {
        // The entry has to be cut at "=" before any comma is looked at, because commas separate
        // names on the left but belong to the mode on the right.
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        if (equals < 0)
            return refused(
                QStringLiteral("the DLL override ") + shown(entry) + QStringLiteral(" has no \"=\"") + syntax);
        const QString names = entry.left(equals);
        const QString mode = entry.mid(equals + 1);
        for (const QString& name : names.split(QLatin1Char(','))) {
            if (name.isEmpty())
                return refused(QStringLiteral("the DLL override ") + shown(entry)
                    + QStringLiteral(" has an empty library name") + syntax);
            for (const QChar c : name) {
                if (!isLibraryNameChar(c))
                    return refused(QStringLiteral("the library name ") + shown(name)
                        + QStringLiteral(" may hold only letters, digits, \"_\", \"-\", \".\" and \"+\""));
            }
        }
        static const QStringList modes { QString(), QStringLiteral("n"), QStringLiteral("b"), QStringLiteral("n,b"),
            QStringLiteral("b,n") };
        if (!modes.contains(mode))
            return refused(QStringLiteral("the DLL override mode ") + shown(mode)
                + QStringLiteral(" is not one Wine knows") + syntax);
    }
    return {};
}

// Stops at the first value that fails and returns its reason. Two variables with the same name
// both pass, since each is checked on its own.
Result<> checkLaunchSettings(const LaunchSettings& settings, bool startsInFolder)
{
    for (const QString& word : settings.arguments) {
        if (Result<> checked = checkArgument(word); !checked)
            return checked;
    }
    for (const EnvironmentVariable& variable : settings.environment) {
        if (Result<> checked
            = startsInFolder ? checkVariableNameInFolder(variable.name) : checkVariableName(variable.name);
            !checked)
            return checked;
        if (Result<> checked = checkVariableValue(variable.value); !checked)
            return checked;
    }
    return checkDllOverrides(settings.dllOverrides);
}

Result<> checkWinePath(const QString& winePath)
{
    if (winePath.isEmpty() || !winePath.startsWith(QLatin1Char('/')))
        return failure(FailureKind::Refused, QStringLiteral("the Wine must be given by its absolute path"));
    // The launcher is UTF-8 text: such a path would come back from it as another path.
    if (hasEscapedBytes(winePath))
        return failure(FailureKind::Refused, QStringLiteral("the Wine path is not UTF-8: ") + winePath);
    // Kept in a variable because stat() and access() below both use its bytes through constData().
    const QByteArray path = encodeFsName(winePath);
    struct stat info { };
    if (::stat(path.constData(), &info) != 0)
        return failure(FailureKind::Refused, QStringLiteral("there is no Wine at ") + winePath);
    // Folders usually carry execute bits as well, so the test for those bits alone would let one
    // through.
    if (!S_ISREG(info.st_mode))
        return failure(FailureKind::Refused, winePath + QStringLiteral(" is not a file"));
    // The mode bits too: for root, access() says yes to a file that no one may execute.
    if ((info.st_mode & 0111) == 0 || ::access(path.constData(), X_OK) != 0)
        return failure(FailureKind::Refused, winePath + QStringLiteral(" is not executable"));
    return {};
}

QString settingsSummary(const LaunchSettings& settings)
{
    QStringList parts;
    if (!settings.arguments.isEmpty())
        parts.append(settings.arguments.size() == 1
                ? QStringLiteral("1 argument")
                : QString::number(settings.arguments.size()) + QStringLiteral(" arguments"));
    // Variables are listed by name alone; their values do not appear in the summary.
    for (const EnvironmentVariable& variable : settings.environment)
        parts.append(variable.name);
    if (!settings.dllOverrides.isEmpty())
        parts.append(QStringLiteral("DLL overrides"));
    if (settings.wineChosen)
        parts.append(QStringLiteral("a chosen Wine"));
    return parts.isEmpty() ? QStringLiteral("defaults") : parts.join(QStringLiteral(", "));
}

QString settingsBlock(const LaunchSettings& settings)
{
    // Without this, default settings would still produce the first and last lines, and the
    // launcher would differ from the one the pack writes.
    if (settings.isDefault())
        return {};
    QString block = kBegin;
    if (settings.wineChosen)
        block += kWineChosen;
    // Prepended to the launcher's own arguments: the last line's "$@" then hands on both, and
    // the line that runs Wine stays as the pack wrote it.
    if (!settings.arguments.isEmpty()) {
        // The arguments "a" and "b c" become: set -- "a" "b c" "$@". Each word gets its own
        // quotes, so the space in the second does not split it.
        block += kArgumentsStart;
        for (const QString& word : settings.arguments)
            block += QStringLiteral(" \"") + quoteForBash(word) + QLatin1Char('"');
        block += kArgumentsEnd;
    }
    // Written in list order, so of two variables with the same name the later export wins. This is
    // also the order in which the reader rebuilds the list.
    for (const EnvironmentVariable& variable : settings.environment)
        block += QStringLiteral("export ") + variable.name + QStringLiteral("=\"") + quoteForBash(variable.value)
            + QStringLiteral("\"\n");
    if (!settings.dllOverrides.isEmpty())
        block += kOverridesStart + quoteForBash(settings.dllOverrides) + QStringLiteral("\"\n");
    block += kEnd;
    return block;
}

// The parsing itself is lenient, and the rewrite at the end makes it strict. A first line followed
// directly by the last one parses as default settings, but settingsBlock() writes nothing for
// those, so the comparison fails and the result is nullopt.
std::optional<LaunchSettings> readSettingsBlock(const QString& text, qsizetype& at)
{
    LaunchSettings settings;
    // All reading moves this copy, so at stays where it was whenever the block is refused.
    qsizetype here = at;
    if (!expect(text, here, kBegin))
        return settings;
    settings.wineChosen = expect(text, here, kWineChosen);
    if (expect(text, here, kArgumentsStart)) {
        // The end has to be tried before the next word, because it also begins with a space and a
        // double quote and would otherwise be read as one more argument.
        while (!expect(text, here, kArgumentsEnd)) {
            if (!expect(text, here, QLatin1StringView(" \"")))
                return std::nullopt;
            const std::optional<QString> word = readQuotedForBash(text, here);
            if (!word)
                return std::nullopt;
            settings.arguments.append(*word);
            ++here; // the closing quote
        }
    }
    // Takes overrides and exports in any order and number; the comparison at the end refuses an
    // order the writer does not produce.
    while (true) {
        if (expect(text, here, kOverridesStart)) {
            const std::optional<QString> overrides = readQuotedForBash(text, here);
            if (!overrides || !expect(text, here, QLatin1StringView("\"\n")))
                return std::nullopt;
            // A second overrides line would replace the first here; the rewritten block then has
            // one line fewer and does not match.
            settings.dllOverrides = *overrides;
            continue;
        }
        if (!expect(text, here, QLatin1StringView("export ")))
            break;
        // The name is whatever stands before the next =" and may be nonsense at this point, even
        // text from several lines; checkVariableName() decides on it later.
        const qsizetype equals = text.indexOf(QLatin1StringView("=\""), here);
        if (equals < 0)
            return std::nullopt;
        EnvironmentVariable variable;
        variable.name = text.mid(here, equals - here);
        here = equals + 2;
        const std::optional<QString> value = readQuotedForBash(text, here);
        if (!value || !expect(text, here, QLatin1StringView("\"\n")))
            return std::nullopt;
        variable.value = *value;
        settings.environment.append(variable);
    }
    if (!expect(text, here, kEnd))
        return std::nullopt;
    // Only what this code writes counts: names and overrides that would not pass the checks
    // were put there by hand.
    if (!checkLaunchSettings(settings) || settingsBlock(settings) != QStringView(text).mid(at, here - at))
        return std::nullopt;
    at = here;
    return settings;
}

} // namespace tolvan
