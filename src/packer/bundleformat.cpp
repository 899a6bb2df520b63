/*
 * Writes a bundle's marker, Info.plist and launcher, reads a launcher back, and derives a bundle's
 * name and its two locations. A launcher is fixed text with quoted values in between;
 * parseLauncherScript() walks the same pieces in the same order with one cursor, then writes the
 * script again and compares. A change to what launcherScript() writes therefore needs the same
 * change in the parser, and launchers written before it stop being recognised unless their form is
 * still handled.
 */
#include "bundleformat.h"

#include "base/bashquote.h"
#include "base/paths.h"
#include "base/wineenvironment.h"

#include <QUuid>

namespace tolvan {

// Bundle::isListed() and Bundle::isOurs() go by the marker being a regular file and do not read
// these bytes.
QByteArray markerContent()
{
    return QByteArrayLiteral("tp");
}

// For element text only: quotes pass through unchanged, so the result does not suit an attribute
// value. A carriage return becomes a character reference because an XML parser turns a raw one
// into a line feed.
QString escapeXml(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("&#13;");
        else
            out += c;
    }
    return out;
}

// The uuid goes in unescaped, so it must hold nothing special to XML; newBundleUuid() gives only
// hex digits and hyphens. The executable named here has to stay equal to Bundle::kLauncherName.
QByteArray infoPlist(const QString& uuid, const QString& bundleName)
{
    const QString text
        = QStringLiteral(
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
              "<string>launcher</string><key>CFBundleIdentifier</key><string>com.tolvan.")
        + uuid + QStringLiteral("</string><key>CFBundleName</key><string>") + escapeXml(bundleName)
        + QStringLiteral("</string><key>LSMinimumSystemVersion</key><string>15.0</string></dict></plist>");
    return text.toUtf8();
}

QString environmentLine(Mode mode)
{
    // Below Classic counts as Classic, as the stored integer always has.
    if (static_cast<int>(mode) <= static_cast<int>(Mode::Classic))
        return QStringLiteral("export WINEESYNC=1 WINEMSYNC=1\n");
    return QStringLiteral("export ") + dx12MetalVariables() + QLatin1Char('\n');
}

// The short form, with no folder and no fixed arguments. The settings block follows the mode's
// line because a later export of the same name wins. The quoted "$@" hands on each argument as one
// word, spaces included.
QByteArray launcherScript(const QString& prefixPath, const QString& winePath, const QString& executableCopyPath,
    Mode mode, const LaunchSettings& settings)
{
    const QString text = QStringLiteral("#!/bin/bash\nexport WINEPREFIX=\"") + quoteForBash(prefixPath)
        + QStringLiteral("\" WINEARCH=win64\n") + environmentLine(mode) + settingsBlock(settings) + QStringLiteral("\"")
        + quoteForBash(winePath) + QStringLiteral("\" \"") + quoteForBash(executableCopyPath)
        + QStringLiteral("\" \"$@\"\n");
    return text.toUtf8();
}

QByteArray launcherScript(const LauncherValues& values)
{
    if (values.workingDirectory.isEmpty() && values.arguments.isEmpty())
        return launcherScript(
            values.prefixPath, values.winePath, values.executableCopyPath, values.mode, values.settings);
    QString text = QStringLiteral("#!/bin/bash\nexport WINEPREFIX=\"") + quoteForBash(values.prefixPath)
        + QStringLiteral("\" WINEARCH=win64\n") + environmentLine(values.mode) + settingsBlock(values.settings);
    // Without the folder the program would start with Wine's idea of where it is and not find
    // its DLLs or data; better to say so than to start it wrong.
    const QString directory = values.workingDirectory.isEmpty() ? QStringLiteral(".") : values.workingDirectory;
    // Fixed arguments without a folder still get a cd line, to ".", because the parser looks for
    // fixed arguments only after one. Such a script reads back with workingDirectory "." rather
    // than empty, and still writes the same bytes.
    text += QStringLiteral("cd \"") + quoteForBash(directory) + QStringLiteral("\" || exit 1\n");
    text += QStringLiteral("\"") + quoteForBash(values.winePath) + QStringLiteral("\" \"")
        + quoteForBash(values.executableCopyPath) + QLatin1Char('"');
    for (const QString& argument : values.arguments)
        text += QStringLiteral(" \"") + quoteForBash(argument) + QLatin1Char('"');
    text += QStringLiteral(" \"$@\"\n");
    return text.toUtf8();
}

namespace {

std::optional<QString> readQuoted(const QString& text, qsizetype& at)
{
    return readQuotedForBash(text, at);
}

// Moves at only on a match, so after a failure the caller can try something else at the same
// place, as the optional cd line needs.
bool expect(const QString& text, qsizetype& at, QLatin1StringView literal)
{
    if (QStringView(text).mid(at).startsWith(literal)) {
        at += literal.size();
        return true;
    }
    return false;
}

} // namespace

std::optional<LauncherValues> parseLauncherScript(const QByteArray& script)
{
    // Invalid UTF-8 turns into replacement characters here, so such a script cannot match its
    // bytes in the final comparison and is refused.
    const QString text = QString::fromUtf8(script);
    qsizetype at = 0;
    LauncherValues values;
    if (!expect(text, at, QLatin1StringView("#!/bin/bash\nexport WINEPREFIX=\"")))
        return std::nullopt;
    const std::optional<QString> prefix = readQuoted(text, at);
    if (!prefix || !expect(text, at, QLatin1StringView("\" WINEARCH=win64\n")))
        return std::nullopt;
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), at);
    if (lineEnd < 0)
        return std::nullopt;
    // The newline is included, since environmentLine() returns its line with one.
    const QStringView environment = QStringView(text).mid(at, lineEnd + 1 - at);
    if (environment == environmentLine(Mode::Classic))
        values.mode = Mode::Classic;
    else if (environment != environmentLine(Mode::Dx12Metal))
        return std::nullopt;
    at = lineEnd + 1;
    const std::optional<LaunchSettings> settings = readSettingsBlock(text, at);
    if (!settings)
        return std::nullopt;
    values.settings = *settings;
    if (expect(text, at, QLatin1StringView("cd \""))) {
        const std::optional<QString> directory = readQuoted(text, at);
        if (!directory || !expect(text, at, QLatin1StringView("\" || exit 1\n")))
            return std::nullopt;
        values.workingDirectory = *directory;
    }
    if (!expect(text, at, QLatin1StringView("\"")))
        return std::nullopt;
    const std::optional<QString> wine = readQuoted(text, at);
    if (!wine || !expect(text, at, QLatin1StringView("\" \"")))
        return std::nullopt;
    const std::optional<QString> executable = readQuoted(text, at);
    if (!executable)
        return std::nullopt;
    // readQuoted() stops at the closing quote. Elsewhere the next expected literal takes it in;
    // here what follows varies, so it is stepped over alone.
    ++at;
    // The fixed arguments, up to the launcher's own.
    while (!values.workingDirectory.isEmpty() && expect(text, at, QLatin1StringView(" \""))) {
        if (QStringView(text).mid(at).startsWith(QLatin1StringView("$@\"\n")))
            break;
        const std::optional<QString> argument = readQuoted(text, at);
        if (!argument)
            return std::nullopt;
        values.arguments.append(*argument);
        ++at;
    }
    values.prefixPath = *prefix;
    values.winePath = *wine;
    values.executableCopyPath = *executable;
    // Whatever the pieces, only a script that reads back to the same bytes is one of ours.
    if (launcherScript(values) != script)
        return std::nullopt;
    return values;
}

namespace {

// Characters XML 1.0 cannot carry, even escaped: C0 controls other than tab, line feed and
// carriage return, the two non-characters U+FFFE and U+FFFF, and halves of broken surrogate pairs.
bool unusableInXml(const QString& text, qsizetype i)
{
    const char16_t c = text.at(i).unicode();
    if (c < 0x20)
        return c != u'\t' && c != u'\n' && c != u'\r';
    if (c == 0xFFFE || c == 0xFFFF)
        return true;
    // A high half needs a low half right after it, and a low half a high one right before. U+1F600
    // is D83D DE00 and both halves pass; D83D at the end of the text does not. The bounds are
    // tested first, so at() stays in range.
    if (QChar::isHighSurrogate(c))
        return i + 1 >= text.size() || !QChar::isLowSurrogate(text.at(i + 1).unicode());
    if (QChar::isLowSurrogate(c))
        return i == 0 || !QChar::isHighSurrogate(text.at(i - 1).unicode());
    return false;
}

// True for empty text as well, so an empty app name also falls back to the executable's name.
bool isBlank(const QString& text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

} // namespace

QString suggestedAppName(const QString& fileName)
{
    // A dot in first place is not an extension: "setup.exe" gives "setup", but ".app" stays ".app"
    // instead of becoming empty.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}

QString bundleNameFor(const QString& appName, const QString& executableFileName)
{
    QString name = isBlank(appName) ? suggestedAppName(executableFileName) : appName;
    // One unit is replaced by one, so the length holds: "AC/DC" becomes "AC-DC". Replacing a
    // broken surrogate half in place cannot spoil a valid pair, since the halves of a pair both
    // pass.
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name.at(i) == QLatin1Char('/') || unusableInXml(name, i))
            name[i] = QLatin1Char('-');
    }
    // As a folder name under the prefixes folder these would mean that folder itself or its
    // parent. They become "-" and "--".
    if (name == QStringLiteral(".") || name == QStringLiteral(".."))
        name.fill(QLatin1Char('-'));
    // Reached when the app name is blank and the executable's name is empty; an empty name would
    // make the prefix path the prefixes folder itself.
    if (name.isEmpty())
        name = QStringLiteral("-");
    return name;
}

QString newBundleUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Joins bundleName as it stands, so it should come from bundleNameFor(): a slash in it would lead
// into another folder. "Game" gives Game.app on the desktop and a prefix folder named Game, so
// equal names share both places.
BundleLocation bundleLocation(const QString& home, const QString& bundleName)
{
    const Paths paths { home };
    return BundleLocation {
        paths.desktop() + QLatin1Char('/') + bundleName + QStringLiteral(".app"),
        paths.prefixesDir() + QLatin1Char('/') + bundleName,
    };
}

} // namespace tolvan
