#include "menuentry.h"

#include "base/atomicwrite.h"
#include "base/fsname.h"
#include "base/hostplatform.h"
#include "icons/storedicon.h"
#include "packer/bundle.h"
#include "packer/bundlereader.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

namespace {

// The first character that a desktop cannot read back as written, or nothing. Control
// characters would need the \n, \r, \t escapes, which the Exec key's argument quoting does not
// cover and desktops disagree on; bytes that are not UTF-8 cannot be in the file at all.
std::optional<QString> unwritable(const QString& text)
{
    if (hasEscapedBytes(text))
        return QStringLiteral("bytes that are not UTF-8");
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r')
            return QStringLiteral("a line break");
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            return QStringLiteral("a control character");
    }
    return std::nullopt;
}

// A value of type string or localestring: backslashes doubled, a space at either end kept as
// "\s" (readers trim the spaces around a value). Callers have refused control characters.
QString escapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char(' ') && (i == 0 || i + 1 == value.size()))
            out += QStringLiteral("\\s");
        else
            out += c;
    }
    return out;
}

QString unescapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        if (next == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else
            out += next;
    }
    return out;
}

// One argument of the Exec key, before the value's own escaping: always between double quotes,
// where ", `, $ and \ take a backslash; a literal % is written %% as field codes start with %.
QString execArgument(const QString& argument)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    return out + QLatin1Char('"');
}

// A name on one line, for a message: line breaks and tabs as escapes.
QString shown(QString name)
{
    return name.replace(QLatin1Char('\n'), QStringLiteral("\\n"))
        .replace(QLatin1Char('\r'), QStringLiteral("\\r"))
        .replace(QLatin1Char('\t'), QStringLiteral("\\t"));
}

// The keys of the [Desktop Entry] group of a .desktop file, values unescaped; only the first
// 64 KiB are read (ours are a few hundred bytes).
QHash<QString, QString> readEntryKeys(const QString& path)
{
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    const QByteArray bytes = file.read(64 * 1024);
    bool inMain = false;
    for (const QByteArray& rawLine : bytes.split('\n')) {
        const QString line = QString::fromUtf8(rawLine);
        if (line.startsWith(QLatin1Char('['))) {
            inMain = line.trimmed() == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        if (!keys.contains(key))
            keys.insert(key, unescapeValue(line.mid(equals + 1).trimmed()));
    }
    return keys;
}

// Whether anything is at path, a dangling link included.
bool existsAtAll(const QString& path)
{
    struct stat st { };
    return ::lstat(encodeFsName(path).constData(), &st) == 0 || errno != ENOENT;
}

Result<> removeFileIfThere(const QString& path)
{
    if (::unlink(encodeFsName(path).constData()) == 0 || errno == ENOENT)
        return {};
    const Failure failed = fileFailure(errno);
    return failure(failed.kind, QStringLiteral("cannot remove ") + path + QStringLiteral(": ") + failed.reason);
}

// Whether the stored icon at iconPath belongs to a bundle named like it that is gone.
bool isOrphanStoredIcon(const Paths& paths, const QString& iconPath)
{
    const QFileInfo icon(iconPath);
    if (icon.absolutePath() != storedIconsDir(paths) || icon.suffix() != QLatin1String("png"))
        return false;
    return !existsAtAll(paths.desktop() + QLatin1Char('/') + icon.completeBaseName() + QStringLiteral(".app"));
}

// Stores the icon of executable (the Windows program the bundle holds; empty for none).
Result<> storeIcon(const Paths& paths, const QString& executable, const QString& bundleName)
{
    const QByteArray png = storedIconPng(executable);
    if (!QDir().mkpath(storedIconsDir(paths)))
        return failure(FailureKind::NotWritable, QStringLiteral("cannot make the folder ") + storedIconsDir(paths));
    const QString target = storedIconPath(paths, bundleName);
    if (const Result<> written = writeFileAtomically(target, png); !written)
        return failure(written.error().kind,
            QStringLiteral("cannot write the icon ") + target + QStringLiteral(": ") + written.error().reason);
    return {};
}

} // namespace

QString installedStarter()
{
    if (!QCoreApplication::instance())
        return {};
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/tolvanpack");
    return QFileInfo(beside).isExecutable() ? beside : QString();
}

QString menuEntryId(const QString& bundlePath)
{
    const QByteArray digest
        = QCryptographicHash::hash(encodeFsName(withoutTrailingSlash(bundlePath)), QCryptographicHash::Sha256);
    return QStringLiteral("tolvanpacker-") + QString::fromLatin1(digest.toHex().left(16));
}

QString menuEntryPath(const Paths& paths, const QString& bundlePath)
{
    return paths.applicationsDir() + QLatin1Char('/') + menuEntryId(bundlePath) + QStringLiteral(".desktop");
}

Result<QByteArray> menuEntryText(const MenuEntryApp& app)
{
    const QString bundle = withoutTrailingSlash(app.bundlePath);
    for (const QString& value : { bundle, app.name, app.iconPath }) {
        if (const auto why = unwritable(value))
            return failure(FailureKind::Refused,
                QStringLiteral("no menu entry for \"") + shown(app.name) + QStringLiteral("\": its path holds ")
                    + *why);
    }
    const QString launcher = Bundle(bundle).executable(
        app.launcherName.isEmpty() ? QLatin1String(Bundle::kLauncherName) : app.launcherName);
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.4\n");
    text += QStringLiteral("Name=") + escapeValue(app.name) + QLatin1Char('\n');
    text += QStringLiteral("Comment=")
        + escapeValue(QStringLiteral("Windows program run by Wine, packed by TolvanPacker in ")
            + modeShownName(app.mode) + QStringLiteral(" mode"))
        + QLatin1Char('\n');
    // GLib looks the program up before it turns "%%" back into "%", so it would not find a
    // launcher whose path holds a "%" and would refuse the whole entry. A shell starts it
    // instead, taking the path as its $0: unlike env, it never reads a path holding "=" as a
    // variable to set. The launcher then sees the exact path as its $0.
    QString command = launcher.contains(QLatin1Char('%')) ? QStringLiteral("/bin/sh -c ")
            + execArgument(QStringLiteral("exec \"$0\"")) + QLatin1Char(' ') + execArgument(launcher)
                                                          : execArgument(launcher);
    // Through the starter, which makes a new app's prefix from its Wine's template first (a copy
    // in seconds rather than Wine building a Windows for half a minute), and watches the run as
    // the window does. Paths travel as the shell's arguments, never inside its script.
    const QString starter = app.starter.isEmpty() ? installedStarter() : app.starter;
    if (!starter.isEmpty() && !unwritable(starter)) {
        command = QStringLiteral("/bin/sh -c ")
            + execArgument(QStringLiteral("[ -x \"$0\" ] && exec \"$0\" launch \"$1\"; exec \"$2\"")) + QLatin1Char(' ')
            + execArgument(starter) + QLatin1Char(' ') + execArgument(bundle) + QLatin1Char(' ')
            + execArgument(launcher);
    }
    text += QStringLiteral("Exec=") + escapeValue(command) + QLatin1Char('\n');
    // A desktop hides the entry as soon as the launcher is gone, before any sweep removes it.
    text += QStringLiteral("TryExec=") + escapeValue(launcher) + QLatin1Char('\n');
    if (!app.iconPath.isEmpty())
        text += QStringLiteral("Icon=") + escapeValue(app.iconPath) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\nCategories=Game;\n");
    // Wine gives a program's windows the class of its file name in lower case ("game.exe" for
    // Game.exe); with this the taskbar groups the running program under this entry.
    if (!app.executableName.isEmpty() && !unwritable(app.executableName))
        text += QStringLiteral("StartupWMClass=") + escapeValue(app.executableName.toLower()) + QLatin1Char('\n');
    text += QLatin1String(kMenuEntryBundleKey) + QLatin1Char('=') + escapeValue(bundle) + QLatin1Char('\n');
    return text.toUtf8();
}

Result<> writeMenuEntry(const Paths& paths, const MenuEntryApp& app)
{
    // On macOS the bundle itself is the app; there is no menu to add it to.
    if (hostPlatform() == HostPlatform::MacOS)
        return {};
    const Result<QByteArray> text = menuEntryText(app);
    if (!text)
        return failure(text.error());
    const QString folder = paths.applicationsDir();
    if (!QDir().mkpath(folder))
        return failure(FailureKind::NotWritable, QStringLiteral("cannot make the folder ") + folder);
    const QString target = menuEntryPath(paths, app.bundlePath);
    // A file of that name that we did not write is the user's: it stays.
    if (existsAtAll(target) && !readEntryKeys(target).contains(QLatin1String(kMenuEntryBundleKey)))
        return failure(
            FailureKind::Refused, QStringLiteral("left alone a menu entry that TolvanPacker did not write: ") + target);
    if (const Result<> written = writeFileAtomically(target, *text); !written)
        return failure(written.error().kind,
            QStringLiteral("cannot write the menu entry ") + target + QStringLiteral(": ") + written.error().reason);
    return {};
}

bool hasMenuEntry(const Paths& paths, const QString& bundlePath)
{
    const QHash<QString, QString> keys = readEntryKeys(menuEntryPath(paths, bundlePath));
    return keys.value(QLatin1String(kMenuEntryBundleKey)) == withoutTrailingSlash(bundlePath);
}

namespace {

// Stored icons of apps that are no longer on the Desktop (packed without a menu entry, then
// deleted in the file manager). A bundle that comes back shows the icon of its program until
// it is packed again, so nothing is lost by removing one too early.
void removeOrphanStoredIcons(const Paths& paths)
{
    const QDir icons(storedIconsDir(paths));
    for (const QString& name :
        icons.entryList({ QStringLiteral("*.png") }, QDir::Files | QDir::Hidden | QDir::CaseSensitive)) {
        const QString icon = icons.filePath(name);
        if (isOrphanStoredIcon(paths, icon))
            ::unlink(encodeFsName(icon).constData());
    }
}

} // namespace

int removeStaleMenuEntries(const Paths& paths)
{
    removeOrphanStoredIcons(paths);
    sweepAbandonedWrites(storedIconsDir(paths));
    sweepAbandonedWrites(paths.applicationsDir());
    if (hostPlatform() == HostPlatform::MacOS)
        return 0;
    const QDir folder(paths.applicationsDir());
    int removed = 0;
    const QStringList names = folder.entryList(
        { QStringLiteral("tolvanpacker-*.desktop") }, QDir::Files | QDir::Hidden | QDir::CaseSensitive);
    for (const QString& name : names) {
        const QString path = folder.filePath(name);
        const QHash<QString, QString> keys = readEntryKeys(path);
        const QString bundle = keys.value(QLatin1String(kMenuEntryBundleKey));
        if (bundle.isEmpty() || existsAtAll(bundle))
            continue;
        if (::unlink(encodeFsName(path).constData()) != 0)
            continue;
        ++removed;
        const QString icon = keys.value(QStringLiteral("Icon"));
        if (isOrphanStoredIcon(paths, icon))
            ::unlink(encodeFsName(icon).constData());
    }
    return removed;
}

QStringList appDesktopFiles(const Paths& paths, const QString& bundlePath, const QString& bundleName)
{
    QStringList files;
    if (hasMenuEntry(paths, bundlePath))
        files.push_back(menuEntryPath(paths, bundlePath));
    const QString icon = storedIconPath(paths, bundleName);
    if (existsAtAll(icon))
        files.push_back(icon);
    return files;
}

Result<> removeAppDesktopFiles(const Paths& paths, const QString& bundlePath, const QString& bundleName)
{
    for (const QString& file : appDesktopFiles(paths, bundlePath, bundleName)) {
        if (const Result<> gone = removeFileIfThere(file); !gone)
            return gone;
    }
    return {};
}

Result<> installAppDesktopFiles(
    const Paths& paths, const QString& bundlePath, const QString& bundleName, Mode mode, bool withMenuEntry)
{
    const BundleInfo bundle = Bundle(bundlePath).read();
    const QString executable = bundle.windowsExecutable();
    Result<> outcome = storeIcon(paths, executable, bundleName);
    if (withMenuEntry) {
        const QString icon = storedIconPath(paths, bundleName);
        MenuEntryApp app { bundlePath, bundleName, mode, QFileInfo(executable).fileName(),
            existsAtAll(icon) ? icon : QString(), bundle.executableName };
        const Result<> entry = writeMenuEntry(paths, app);
        if (outcome && !entry)
            outcome = entry;
    }
    removeStaleMenuEntries(paths);
    return outcome;
}

} // namespace tolvan
