#include "transfermanifest.h"

#include "packer/bundleformat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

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
QByteArray registryForm(const QString& unixPath, const char* separator)
{
    return unixPath.toUtf8().replace('/', separator);
}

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

Result<TransferManifest> parseManifest(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return failure(refused(QStringLiteral("its manifest is not valid JSON")));
    const QJsonObject root = document.object();
    TransferManifest manifest;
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

    QStringList bundleFolders;
    QSet<QString> appNames;
    for (const QJsonValue& each : root.value(QStringLiteral("apps")).toArray()) {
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

    // Each item's folder must come before it, as a folder: then extracting in order never meets a
    // missing or foreign parent.
    QSet<QString> seen;
    QSet<QString> folders { QLatin1String(kAppsFolder) };
    const QJsonArray entries = root.value(QStringLiteral("entries")).toArray();
    manifest.entries.reserve(entries.size());
    for (const QJsonValue& each : entries) {
        const QJsonObject object = each.toObject();
        TransferEntry entry;
        entry.path = object.value(QStringLiteral("path")).toString();
        if (Result<> checked = checkEntryPath(entry.path, bundleFolders); !checked)
            return failure(checked.error());
        if (seen.contains(entry.path))
            return failure(refused(QStringLiteral("its manifest lists an item twice: ") + entry.path));
        seen.insert(entry.path);
        const qsizetype slash = entry.path.lastIndexOf(QLatin1Char('/'));
        if (slash > 0 && !folders.contains(entry.path.left(slash)))
            return failure(refused(QStringLiteral("its manifest lists an item before its folder: ") + entry.path));
        const std::optional<TransferEntry::Type> type = typeForWord(object.value(QStringLiteral("type")).toString());
        if (!type)
            return failure(refused(QStringLiteral("its manifest lists an item of an unknown kind: ") + entry.path));
        entry.type = *type;
        entry.permissions = object.value(QStringLiteral("mode")).toInt(0644) & 0777;
        if (entry.type == TransferEntry::Type::Folder)
            folders.insert(entry.path);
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
        manifest.entries << entry;
    }
    for (const QString& bundle : std::as_const(bundleFolders)) {
        if (!folders.contains(bundle))
            return failure(refused(QStringLiteral("its manifest lists no bundle for ") + bundle));
    }
    if (!folders.contains(QLatin1String(kPrefixFolder)))
        return failure(refused(QStringLiteral("its manifest lists no prefix")));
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

QByteArray rewriteRegistry(const QByteArray& text, const QList<std::pair<QString, QString>>& unixPaths,
    const QString& oldUser, const QString& newUser)
{
    QByteArray result = text;
    for (const auto& [from, to] : unixPaths) {
        // Doubled backslashes first (Z:\\home\\alice in a string value), then single ones (key
        // names), then the Unix form.
        result = replaceWholePaths(result, registryForm(from, "\\\\"), registryForm(to, "\\\\"));
        result = replaceWholePaths(result, registryForm(from, "\\"), registryForm(to, "\\"));
        result = replaceWholePaths(result, from.toUtf8(), to.toUtf8());
    }
    if (!oldUser.isEmpty() && oldUser != newUser) {
        for (const char* users : { "\\\\users\\\\", "\\users\\" }) {
            result
                = replaceWholePaths(result, QByteArray(users) + oldUser.toUtf8(), QByteArray(users) + newUser.toUtf8());
        }
    }
    return result;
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
