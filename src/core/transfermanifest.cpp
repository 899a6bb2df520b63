#include "transfermanifest.h"

#include "packer/bundleformat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <cctype>

namespace tolvan {

namespace {

Failure refused(const QString& why)
{
    return Failure { FailureKind::Refused, why };
}

QString typeWord(TransferEntry::Type type)
{
    switch (type) {
    case TransferEntry::Type::Folder:
        return QStringLiteral("folder");
    case TransferEntry::Type::File:
        return QStringLiteral("file");
    case TransferEntry::Type::Link:
        return QStringLiteral("link");
    }
    return {};
}

std::optional<TransferEntry::Type> typeForWord(const QString& word)
{
    for (const auto type : { TransferEntry::Type::Folder, TransferEntry::Type::File, TransferEntry::Type::Link }) {
        if (typeWord(type) == word)
            return type;
    }
    return std::nullopt;
}

QJsonObject settingsJson(const LaunchSettings& settings)
{
    QJsonArray environment;
    for (const EnvironmentVariable& variable : settings.environment)
        environment.append(
            QJsonObject { { QStringLiteral("name"), variable.name }, { QStringLiteral("value"), variable.value } });
    return QJsonObject {
        { QStringLiteral("arguments"), QJsonArray::fromStringList(settings.arguments) },
        { QStringLiteral("environment"), environment },
        { QStringLiteral("dllOverrides"), settings.dllOverrides },
        { QStringLiteral("wineChosen"), settings.wineChosen },
    };
}

QStringList stringList(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& each : value.toArray())
        list << each.toString();
    return list;
}

LaunchSettings settingsFrom(const QJsonObject& json)
{
    LaunchSettings settings;
    settings.arguments = stringList(json.value(QStringLiteral("arguments")));
    for (const QJsonValue& each : json.value(QStringLiteral("environment")).toArray()) {
        const QJsonObject variable = each.toObject();
        settings.environment << EnvironmentVariable { variable.value(QStringLiteral("name")).toString(),
            variable.value(QStringLiteral("value")).toString() };
    }
    settings.dllOverrides = json.value(QStringLiteral("dllOverrides")).toString();
    settings.wineChosen = json.value(QStringLiteral("wineChosen")).toBool();
    return settings;
}

bool isNameByte(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
        || c == '.' || u >= 0x80;
}

bool isHexDigest(const QByteArray& digest)
{
    if (digest.size() != 64)
        return false;
    for (const char c : digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// path with its "/" as the doubled backslashes of a registry file.
} // namespace

qint64 TransferManifest::totalBytes() const
{
    qint64 total = 0;
    for (const TransferEntry& entry : entries)
        total += entry.size;
    return total;
}

QByteArray manifestJson(const TransferManifest& manifest)
{
    QJsonArray apps;
    for (const TransferApp& app : manifest.apps) {
        apps.append(QJsonObject {
            { QStringLiteral("name"), app.name },
            { QStringLiteral("mode"), modeWord(app.mode) },
            { QStringLiteral("program"), app.program },
            { QStringLiteral("programIn"), app.programInPrefix ? QStringLiteral("prefix") : QStringLiteral("bundle") },
            { QStringLiteral("workingDirectory"), app.workingDirectory },
            { QStringLiteral("arguments"), QJsonArray::fromStringList(app.arguments) },
            { QStringLiteral("settings"), settingsJson(app.settings) },
            { QStringLiteral("wine"), app.winePath },
        });
    }
    QJsonArray entries;
    for (const TransferEntry& entry : manifest.entries) {
        QJsonObject item { { QStringLiteral("path"), entry.path }, { QStringLiteral("type"), typeWord(entry.type) },
            { QStringLiteral("mode"), entry.permissions } };
        if (entry.type == TransferEntry::Type::File) {
            item.insert(QStringLiteral("size"), double(entry.size));
            item.insert(QStringLiteral("sha256"), QString::fromLatin1(entry.sha256));
        }
        if (entry.type == TransferEntry::Type::Link)
            item.insert(QStringLiteral("target"), entry.target);
        entries.append(item);
    }
    const QJsonObject root {
        { QStringLiteral("format"), manifest.format },
        { QStringLiteral("user"), manifest.user },
        { QStringLiteral("home"), manifest.home },
        { QStringLiteral("prefix"), manifest.prefixName },
        { QStringLiteral("prefixPath"), manifest.prefixPath },
        { QStringLiteral("architecture"), manifest.architecture },
        { QStringLiteral("wineVersion"), manifest.wineVersion },
        { QStringLiteral("withoutUserData"), manifest.withoutUserData },
        { QStringLiteral("apps"), apps },
        { QStringLiteral("entries"), entries },
        { QStringLiteral("totalBytes"), double(manifest.totalBytes()) },
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

Result<> checkEntryPath(const QString& path, const QStringList& bundleFolders)
{
    if (path.isEmpty())
        return failure(refused(QStringLiteral("an item has no name")));
    if (path.startsWith(QLatin1Char('/')))
        return failure(refused(QStringLiteral("it holds an absolute path: ") + path));
    if (path.contains(QChar(0)))
        return failure(refused(QStringLiteral("it holds a name with a NUL byte")));
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part == QLatin1String(".."))
            return failure(refused(QStringLiteral("it holds a path that climbs out with \"..\": ") + path));
        if (part.isEmpty() || part == QLatin1String("."))
            return failure(refused(QStringLiteral("it holds a malformed path: ") + path));
    }
    const QString prefix = QLatin1String(kPrefixFolder);
    if (path == prefix || path.startsWith(prefix + QLatin1Char('/')))
        return {};
    for (const QString& bundle : bundleFolders) {
        if (path == bundle || path.startsWith(bundle + QLatin1Char('/')))
            return {};
    }
    return failure(refused(QStringLiteral("it holds an item outside the app and its prefix: ") + path));
}

bool allowedLink(const QString& path, const QString& target, const QString& user, const QString& home)
{
    const QString usersFolder
        = QLatin1String(kPrefixFolder) + QStringLiteral("/drive_c/users/") + user + QLatin1Char('/');
    if (user.isEmpty() || user.contains(QLatin1Char('/')) || !path.startsWith(usersFolder)
        || path.size() == usersFolder.size())
        return false;
    if (home.size() < 2 || !home.startsWith(QLatin1Char('/')) || home.endsWith(QLatin1Char('/')))
        return false;
    if (target != home && !target.startsWith(home + QLatin1Char('/')))
        return false;
    // A target that climbs back out of the home with ".." (or hides behind "." and "//") leads
    // wherever it likes.
    const QStringList parts = target.mid(home.size()).split(QLatin1Char('/'));
    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (parts.at(i).isEmpty() || parts.at(i) == QLatin1String(".") || parts.at(i) == QLatin1String(".."))
            return false;
    }
    return true;
}

namespace {

// The manifest's own fields: its format, the exporting user and home, the prefix, the Wine.
Result<> parseManifestHeader(const QJsonObject& root, TransferManifest& manifest)
{
    const QJsonValue format = root.value(QStringLiteral("format"));
    if (!format.isDouble() || format.toDouble() < 1 || format.toDouble() != double(format.toInt()))
        return failure(refused(QStringLiteral("its manifest names no format version")));
    manifest.format = format.toInt();
    if (manifest.format > kTransferFormat)
        return failure(refused(QStringLiteral("it was made by a newer TolvanPacker (format ")
            + QString::number(manifest.format) + QStringLiteral("; this one reads up to ")
            + QString::number(kTransferFormat) + QStringLiteral("): update TolvanPacker to import it")));
    manifest.user = root.value(QStringLiteral("user")).toString();
    manifest.home = root.value(QStringLiteral("home")).toString();
    manifest.prefixName = root.value(QStringLiteral("prefix")).toString();
    manifest.prefixPath = root.value(QStringLiteral("prefixPath")).toString();
    manifest.architecture = root.value(QStringLiteral("architecture")).toString();
    manifest.wineVersion = root.value(QStringLiteral("wineVersion")).toString();
    manifest.withoutUserData = root.value(QStringLiteral("withoutUserData")).toBool();
    if (manifest.prefixName.isEmpty() || bundleNameFor(manifest.prefixName, QString()) != manifest.prefixName)
        return failure(refused(QStringLiteral("its manifest names no usable prefix")));
    if (manifest.user.isEmpty() || manifest.user.contains(QLatin1Char('/')) || manifest.user == QLatin1String(".")
        || manifest.user == QLatin1String(".."))
        return failure(refused(QStringLiteral("its manifest names no usable user")));
    return {};
}

// The apps; bundleFolders gets the folder each one's bundle must lie in.
Result<> parseManifestApps(const QJsonArray& apps, TransferManifest& manifest, QStringList& bundleFolders)
{
    QSet<QString> appNames;
    for (const QJsonValue& each : apps) {
        const QJsonObject object = each.toObject();
        TransferApp app;
        app.name = object.value(QStringLiteral("name")).toString();
        // The name becomes a folder on the Desktop: it must be one that a pack would make.
        if (app.name.isEmpty() || bundleNameFor(app.name, QString()) != app.name || appNames.contains(app.name))
            return failure(refused(QStringLiteral("its manifest names an app that cannot be placed")));
        appNames.insert(app.name);
        const std::optional<Mode> mode = modeForWord(object.value(QStringLiteral("mode")).toString());
        if (!mode)
            return failure(refused(QStringLiteral("its manifest names an unknown mode")));
        app.mode = *mode;
        app.program = object.value(QStringLiteral("program")).toString();
        app.programInPrefix = object.value(QStringLiteral("programIn")).toString() == QLatin1String("prefix");
        app.workingDirectory = object.value(QStringLiteral("workingDirectory")).toString();
        app.arguments = stringList(object.value(QStringLiteral("arguments")));
        app.settings = settingsFrom(object.value(QStringLiteral("settings")).toObject());
        app.winePath = object.value(QStringLiteral("wine")).toString();
        manifest.apps << app;
        bundleFolders << QLatin1String(kAppsFolder) + QLatin1Char('/') + app.name + QStringLiteral(".app");
    }
    if (manifest.apps.isEmpty())
        return failure(refused(QStringLiteral("its manifest names no app")));
    return {};
}

// One item of the archive as the manifest lists it; folders holds the folders listed before it.
Result<TransferEntry> parseManifestEntry(
    const QJsonObject& object, const TransferManifest& manifest, const QSet<QString>& folders)
{
    TransferEntry entry;
    entry.path = object.value(QStringLiteral("path")).toString();
    const qsizetype slash = entry.path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !folders.contains(entry.path.left(slash)))
        return failure(refused(QStringLiteral("its manifest lists an item before its folder: ") + entry.path));
    const std::optional<TransferEntry::Type> type = typeForWord(object.value(QStringLiteral("type")).toString());
    if (!type)
        return failure(refused(QStringLiteral("its manifest lists an item of an unknown kind: ") + entry.path));
    entry.type = *type;
    entry.permissions = object.value(QStringLiteral("mode")).toInt(0644) & 0777;
    if (entry.type == TransferEntry::Type::File) {
        const double size = object.value(QStringLiteral("size")).toDouble(-1);
        if (size < 0 || size > 9.0e15 || size != double(qint64(size)))
            return failure(refused(QStringLiteral("its manifest gives no usable size for ") + entry.path));
        entry.size = qint64(size);
        entry.sha256 = object.value(QStringLiteral("sha256")).toString().toLatin1();
        if (!isHexDigest(entry.sha256))
            return failure(refused(QStringLiteral("its manifest gives no usable checksum for ") + entry.path));
    }
    if (entry.type == TransferEntry::Type::Link) {
        entry.target = object.value(QStringLiteral("target")).toString();
        if (!allowedLink(entry.path, entry.target, manifest.user, manifest.home))
            return failure(refused(QStringLiteral("it holds a link that leads out of the app: ") + entry.path
                + QStringLiteral(" -> ") + entry.target));
    }
    return entry;
}

// The items. Each item's folder must come before it, as a folder: then extracting in order never
// meets a missing or foreign parent.
Result<> parseManifestEntries(const QJsonArray& entries, TransferManifest& manifest, const QStringList& bundleFolders)
{
    QSet<QString> seen;
    QSet<QString> folders { QLatin1String(kAppsFolder) };
    manifest.entries.reserve(entries.size());
    qint64 listedBytes = 0;
    for (const QJsonValue& each : entries) {
        const QString path = each.toObject().value(QStringLiteral("path")).toString();
        if (Result<> checked = checkEntryPath(path, bundleFolders); !checked)
            return checked;
        if (seen.contains(path))
            return failure(refused(QStringLiteral("its manifest lists an item twice: ") + path));
        seen.insert(path);
        Result<TransferEntry> entry = parseManifestEntry(each.toObject(), manifest, folders);
        if (!entry)
            return failure(entry.error());
        if (entry->type == TransferEntry::Type::Folder)
            folders.insert(entry->path);
        // The sum stays a number too: a total past the bound of one file is no app either.
        listedBytes += entry->size;
        if (listedBytes > qint64(9.0e15))
            return failure(refused(QStringLiteral("its manifest lists more bytes than any disk holds")));
        manifest.entries << std::move(*entry);
    }
    for (const QString& bundle : bundleFolders) {
        if (!folders.contains(bundle))
            return failure(refused(QStringLiteral("its manifest lists no bundle for ") + bundle));
    }
    if (!folders.contains(QLatin1String(kPrefixFolder)))
        return failure(refused(QStringLiteral("its manifest lists no prefix")));
    return {};
}

} // namespace

Result<TransferManifest> parseManifest(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return failure(refused(QStringLiteral("its manifest is not valid JSON")));
    const QJsonObject root = document.object();
    TransferManifest manifest;
    QStringList bundleFolders;
    if (Result<> header = parseManifestHeader(root, manifest); !header)
        return failure(header.error());
    if (Result<> apps = parseManifestApps(root.value(QStringLiteral("apps")).toArray(), manifest, bundleFolders); !apps)
        return failure(apps.error());
    if (Result<> entries
        = parseManifestEntries(root.value(QStringLiteral("entries")).toArray(), manifest, bundleFolders);
        !entries)
        return failure(entries.error());
    return manifest;
}

bool leftOutOfExport(const QString& relative, bool withoutUserData)
{
    auto within = [&relative](const QString& folder) {
        return relative.compare(folder, Qt::CaseInsensitive) == 0
            || (relative.size() > folder.size() && relative.at(folder.size()) == QLatin1Char('/')
                && relative.startsWith(folder, Qt::CaseInsensitive));
    };
    if (within(QStringLiteral("dosdevices")) || within(QStringLiteral("drive_c/windows/temp")))
        return true;
    const QStringList parts = relative.split(QLatin1Char('/'));
    // drive_c/users/<user>/...
    if (parts.size() >= 4 && parts.at(0) == QLatin1String("drive_c")
        && parts.at(1).compare(QLatin1String("users"), Qt::CaseInsensitive) == 0) {
        const QString user = parts.mid(0, 3).join(QLatin1Char('/')) + QLatin1Char('/');
        if (within(user + QStringLiteral("AppData/Local/Temp")))
            return true;
        if (withoutUserData) {
            static const char* const own[] = { "Documents", "Desktop", "Downloads", "Music", "Pictures", "Videos" };
            for (const char* folder : own) {
                if (within(user + QLatin1String(folder)))
                    return true;
            }
        }
    }
    // Shader caches are rebuilt by the drivers and the translation layers on the next run, and are
    // only good for the machine's own GPU and driver anyway.
    static const char* const caches[]
        = { "shadercache", "shader cache", "dxcache", "glcache", "d3dscache", "nv_cache", "vkd3d-proton.cache" };
    for (const QString& part : parts) {
        for (const char* cache : caches) {
            if (part.compare(QLatin1String(cache), Qt::CaseInsensitive) == 0)
                return true;
        }
        if (part.endsWith(QStringLiteral(".dxvk-cache"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QByteArray replaceWholePaths(const QByteArray& text, const QByteArray& from, const QByteArray& to)
{
    if (from.isEmpty())
        return text;
    QByteArray result;
    result.reserve(text.size());
    qsizetype at = 0;
    for (;;) {
        const qsizetype found = text.indexOf(from, at);
        if (found < 0)
            break;
        const qsizetype end = found + from.size();
        const bool whole = end >= text.size() || !isNameByte(text.at(end)) || !isNameByte(from.back());
        result.append(text.constData() + at, found - at);
        result.append(whole ? to : from);
        at = end;
    }
    result.append(text.constData() + at, text.size() - at);
    return result;
}

namespace {

// A string as Wine writes it into its registry files: a backslash and the quote characters of the
// place (the double quote in values, the brackets in key names) escaped with a backslash, control
// characters as C or octal escapes, and each UTF-16 unit beyond ASCII as \x and hexadecimal digits,
// four of them when an ASCII hexadecimal digit follows so that the reader knows where it ends.
QByteArray wineEscaped(const QString& text, const char* quotes)
{
    static const char escapes[] = ".......abtnvfr.............e....";
    QByteArray out;
    const auto isHexDigit
        = [](char16_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const char16_t next = i + 1 < text.size() ? text.at(i + 1).unicode() : 0;
        if (c > 127) {
            out += QByteArray("\\x") + QByteArray::number(uint(c), 16).rightJustified(isHexDigit(next) ? 4 : 0, '0');
        } else if (c < 32) {
            if (escapes[c] != '.')
                out += QByteArray("\\") + escapes[c];
            else
                out += QByteArray("\\")
                    + QByteArray::number(uint(c), 8).rightJustified(next >= '0' && next <= '7' ? 3 : 0, '0');
        } else {
            if (c == '\\' || c == static_cast<unsigned char>(quotes[0]) || c == static_cast<unsigned char>(quotes[1]))
                out += '\\';
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.');
}

struct RegistryForm {
    QByteArray from;
    QByteArray to;
};

// text with each whole occurrence of any of the forms replaced, in one pass, so that a path
// replaced is never looked at again; the longest form wins where several start at one place.
QByteArray replaceForms(const QByteArray& text, QList<RegistryForm> forms)
{
    std::stable_sort(forms.begin(), forms.end(),
        [](const RegistryForm& a, const RegistryForm& b) { return a.from.size() > b.from.size(); });
    bool starts[256] = {};
    for (const RegistryForm& form : std::as_const(forms)) {
        if (!form.from.isEmpty())
            starts[static_cast<unsigned char>(form.from.front())] = true;
    }
    QByteArray result;
    qsizetype copied = 0;
    for (qsizetype at = 0; at < text.size();) {
        if (!starts[static_cast<unsigned char>(text.at(at))]) {
            ++at;
            continue;
        }
        const RegistryForm* matched = nullptr;
        for (const RegistryForm& form : std::as_const(forms)) {
            if (form.from.isEmpty() || !QByteArrayView(text).sliced(at).startsWith(form.from))
                continue;
            const qsizetype end = at + form.from.size();
            bool whole = end >= text.size() || !isNameByte(text.at(end)) || !isNameByte(form.from.back());
            // In a registry file a single backslash always starts an escape, and "\x" with a
            // hexadecimal digit is a letter beyond ASCII that goes on with the name.
            if (whole && end + 2 < text.size() && text.at(end) == '\\' && text.at(end + 1) == 'x'
                && std::isxdigit(static_cast<unsigned char>(text.at(end + 2))))
                whole = false;
            if (whole) {
                matched = &form;
                break;
            }
        }
        if (!matched) {
            ++at;
            continue;
        }
        if (result.isEmpty())
            result.reserve(text.size());
        result.append(text.constData() + copied, at - copied);
        result.append(matched->to);
        at += matched->from.size();
        copied = at;
    }
    if (copied == 0)
        return text;
    result.append(text.constData() + copied, text.size() - copied);
    return result;
}

// text with each whole occurrence of any from replaced by its to, in one pass, the longest first.
QString replaceWholeStrings(const QString& text, QList<std::pair<QString, QString>> pairs)
{
    std::stable_sort(
        pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    QString result;
    qsizetype copied = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        for (const auto& [from, to] : std::as_const(pairs)) {
            if (from.isEmpty() || !QStringView(text).mid(at).startsWith(from))
                continue;
            const qsizetype end = at + from.size();
            if (end < text.size() && isNameChar(text.at(end)) && isNameChar(from.back()))
                continue;
            result += QStringView(text).mid(copied, at - copied);
            result += to;
            copied = end;
            at = end - 1;
            break;
        }
    }
    if (copied == 0)
        return text;
    result += QStringView(text).mid(copied);
    return result;
}

// Where a value's data begins on a line of a registry file ("name"=... or @=...); -1 on other
// lines.
qsizetype valueDataStart(const QByteArray& line)
{
    if (line.startsWith("@="))
        return 2;
    if (!line.startsWith('"'))
        return -1;
    for (qsizetype i = 1; i < line.size(); ++i) {
        if (line.at(i) == '\\') {
            ++i;
        } else if (line.at(i) == '"') {
            return i + 1 < line.size() && line.at(i + 1) == '=' ? i + 2 : -1;
        }
    }
    return -1;
}

std::optional<QByteArray> parseHexBytes(const QByteArray& text)
{
    QByteArray bytes;
    for (QByteArray part : text.split(',')) {
        part = part.trimmed();
        if (part.isEmpty())
            continue;
        bool ok = false;
        const uint value = part.toUInt(&ok, 16);
        if (!ok || part.size() > 2 || value > 0xff)
            return std::nullopt;
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// String values Wine writes as hexadecimal bytes (hex(2): for a string with variables, hex(7): for
// a list of strings, hex(1): for a string it could not write as text): decoded from UTF-16, the
// paths replaced, and written again in Wine's layout when anything changed.
QByteArray rewriteHexValues(const QByteArray& text, const QList<std::pair<QString, QString>>& pairs)
{
    if (!text.contains("=hex("))
        return text;
    const QList<QByteArray> lines = text.split('\n');
    QByteArray result;
    bool changed = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        const qsizetype start = valueDataStart(line);
        const QByteArray data = start < 0 ? QByteArray() : line.mid(start);
        const bool isString = data.startsWith("hex(1):") || data.startsWith("hex(2):") || data.startsWith("hex(7):");
        if (!isString) {
            result += line;
            if (i + 1 < lines.size())
                result += '\n';
            continue;
        }
        // The value goes on over the lines that follow a line ending in a backslash.
        qsizetype last = i;
        QByteArray hex = data.mid(7);
        while (hex.endsWith('\\') && last + 1 < lines.size()) {
            hex.chop(1);
            hex += lines.at(++last);
        }
        const std::optional<QByteArray> bytes = hex.endsWith('\\') ? std::nullopt : parseHexBytes(hex);
        QString value;
        if (bytes && bytes->size() % 2 == 0)
            value = QString(reinterpret_cast<const QChar*>(bytes->constData()), bytes->size() / 2);
        const QString replaced = bytes && bytes->size() % 2 == 0 ? replaceWholeStrings(value, pairs) : value;
        if (!bytes || replaced == value) {
            for (qsizetype j = i; j <= last; ++j) {
                result += lines.at(j);
                if (j + 1 < lines.size())
                    result += '\n';
            }
            i = last;
            continue;
        }
        // Wine's own layout: two hexadecimal digits a byte, a comma between, a backslash and a new
        // line indented by two spaces where a line would pass 76 characters.
        QByteArray out = line.left(start) + data.left(7);
        qsizetype count = out.size();
        const QByteArray encoded(reinterpret_cast<const char*>(replaced.utf16()), replaced.size() * 2);
        for (qsizetype b = 0; b < encoded.size(); ++b) {
            out += QByteArray::number(static_cast<unsigned char>(encoded.at(b)), 16).rightJustified(2, '0');
            count += 2;
            if (b + 1 < encoded.size()) {
                out += ',';
                if (++count > 76) {
                    out += "\\\n  ";
                    count = 2;
                }
            }
        }
        result += out;
        if (last + 1 < lines.size())
            result += '\n';
        changed = true;
        i = last;
    }
    return changed ? result : text;
}

} // namespace

QByteArray rewriteRegistry(const QByteArray& text, const QList<std::pair<QString, QString>>& unixPaths,
    const QString& oldUser, const QString& newUser)
{
    // Each path in the forms it takes in a prefix: the Unix path, and the Windows one through Z:
    // (its backslashes escaped in the file as every backslash is).
    QList<std::pair<QString, QString>> strings;
    for (const auto& [from, to] : unixPaths) {
        strings << std::pair { QString(from).replace(QLatin1Char('/'), QLatin1Char('\\')),
            QString(to).replace(QLatin1Char('/'), QLatin1Char('\\')) };
        strings << std::pair { from, to };
    }
    if (!oldUser.isEmpty() && oldUser != newUser)
        strings << std::pair { QStringLiteral("\\users\\") + oldUser, QStringLiteral("\\users\\") + newUser };

    QList<RegistryForm> forms;
    for (const auto& [from, to] : std::as_const(strings)) {
        // As Wine writes them: in values and in key names, whose escaped characters differ.
        forms << RegistryForm { wineEscaped(from, "\"\""), wineEscaped(to, "\"\"") };
        forms << RegistryForm { wineEscaped(from, "[]"), wineEscaped(to, "[]") };
        // And as other writers of these files may have left them: UTF-8 with the backslashes
        // doubled or not.
        forms << RegistryForm { from.toUtf8().replace('\\', "\\\\"), to.toUtf8().replace('\\', "\\\\") };
        forms << RegistryForm { from.toUtf8(), to.toUtf8() };
    }
    return rewriteHexValues(replaceForms(text, forms), strings);
}

QString registryArchitecture(const QByteArray& systemReg)
{
    // The header is the first few lines; the rest of the file may be tens of MiB.
    const QByteArray head = systemReg.left(4096);
    for (const QByteArray& line : head.split('\n')) {
        if (line.startsWith("#arch="))
            return QString::fromLatin1(line.mid(6).trimmed());
    }
    return {};
}

} // namespace tolvan
