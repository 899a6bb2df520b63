#include "prefixsettings.h"

#include "base/fileops.h"

#include <QRegularExpression>

namespace tolvan {

namespace {

const QString kVersionKey = QStringLiteral("HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion");
const QString kExplorerKey = QStringLiteral("HKCU\\Software\\Wine\\Explorer");
const QString kDesktopsKey = QStringLiteral("HKCU\\Software\\Wine\\Explorer\\Desktops");
// The name of the one desktop we set; winecfg uses the same.
const QString kDesktopName = QStringLiteral("Default");
constexpr int kMaxDesktopSide = 16384;
// A prefix's first start sets it up, which takes a while on a slow disk.
constexpr int kWineTimeoutMs = 180000;

ProgramCall wineCall(const AppWine& wine, const QStringList& arguments)
{
    // Quiet: reg and winecfg answer on stdout, and Wine's own chatter would only hide a reason.
    return ProgramCall { wine.wine, arguments,
        { QStringLiteral("WINEPREFIX=") + wine.prefix, QStringLiteral("WINEARCH=win64"),
            QStringLiteral("WINEDEBUG=-all") } };
}

Result<> runExpectingSuccess(const ProgramCall& call, const QString& what)
{
    const Result<CapturedRun> ran = runAndCapture(call, kWineTimeoutMs);
    if (!ran)
        return failure(ran.error());
    if (ran->code != 0)
        return failure(FailureKind::Io,
            what + QStringLiteral(" failed (Wine's reg ended with status ") + QString::number(ran->code)
                + QLatin1Char(')'));
    return {};
}

std::optional<QString> queryValue(const AppWine& wine, const QString& key, const QString& value, Failure* failed)
{
    const Result<CapturedRun> ran = runAndCapture(regQueryCall(wine, key, value), kWineTimeoutMs);
    if (!ran) {
        *failed = ran.error();
        return std::nullopt;
    }
    return regQueryValue(ran->out, value);
}

} // namespace

QStringList knownWindowsVersions()
{
    return { QStringLiteral("win11"), QStringLiteral("win10"), QStringLiteral("win81"), QStringLiteral("win8"),
        QStringLiteral("win2008r2"), QStringLiteral("win7"), QStringLiteral("win2008"), QStringLiteral("vista"),
        QStringLiteral("win2003"), QStringLiteral("winxp64") };
}

QStringList windowsVersionsOfWine(const QString& versionOutput)
{
    // "wine-9.0", "wine-8.0.2 (Staging)", "wine-10.0-rc1": the major and minor release.
    static const QRegularExpression release(QStringLiteral("^wine-(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = release.match(versionOutput.trimmed());
    QStringList versions = knownWindowsVersions();
    if (!match.hasMatch())
        return versions;
    const int major = match.captured(1).toInt();
    if (major < 9)
        versions.removeAll(QStringLiteral("win11"));
    return versions;
}

Result<> checkWindowsVersion(const QString& version)
{
    if (!knownWindowsVersions().contains(version))
        return failure(FailureKind::Refused,
            QStringLiteral("\"") + version + QStringLiteral("\" is not a Windows version for a 64-bit prefix (one of ")
                + knownWindowsVersions().join(QStringLiteral(", ")) + QLatin1Char(')'));
    return {};
}

Result<std::optional<QSize>> parseVirtualDesktop(const QString& text)
{
    if (text == QLatin1String("off"))
        return std::optional<QSize>();
    const QStringList sides = text.split(QLatin1Char('x'));
    const auto side = [](const QString& digits) {
        bool ok = !digits.isEmpty() && digits.size() <= 5;
        for (const QChar c : digits)
            ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const int value = ok ? digits.toInt() : 0;
        return value >= 1 && value <= kMaxDesktopSide ? value : 0;
    };
    if (sides.size() != 2 || side(sides[0]) == 0 || side(sides[1]) == 0)
        return failure(FailureKind::Refused,
            QStringLiteral("a virtual desktop is WIDTHxHEIGHT (such as 1280x720, each 1 to ")
                + QString::number(kMaxDesktopSide) + QStringLiteral(") or off"));
    return std::optional<QSize>(QSize(side(sides[0]), side(sides[1])));
}

QString virtualDesktopText(const std::optional<QSize>& size)
{
    if (!size)
        return QStringLiteral("off");
    return QString::number(size->width()) + QLatin1Char('x') + QString::number(size->height());
}

std::optional<QString> regQueryValue(const QByteArray& output, const QString& value)
{
    // reg query prints "    NAME    TYPE    DATA", four spaces apart; DATA may hold anything.
    const QString text = QString::fromUtf8(output);
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString start = QStringLiteral("    ") + value + QStringLiteral("    ");
        if (!line.startsWith(start, Qt::CaseInsensitive))
            continue;
        const qsizetype typeEnd = line.indexOf(QStringLiteral("    "), start.size());
        if (typeEnd < 0)
            return QString();
        return line.mid(typeEnd + 4);
    }
    return std::nullopt;
}

QString windowsVersionOfProductName(const QString& productName)
{
    static const QList<std::pair<QString, QString>> names {
        { QStringLiteral("Microsoft Windows 11"), QStringLiteral("win11") },
        { QStringLiteral("Microsoft Windows 10"), QStringLiteral("win10") },
        { QStringLiteral("Microsoft Windows 8.1"), QStringLiteral("win81") },
        { QStringLiteral("Microsoft Windows 8"), QStringLiteral("win8") },
        { QStringLiteral("Microsoft Windows 2008 R2"), QStringLiteral("win2008r2") },
        { QStringLiteral("Microsoft Windows 7"), QStringLiteral("win7") },
        { QStringLiteral("Microsoft Windows 2008"), QStringLiteral("win2008") },
        { QStringLiteral("Microsoft Windows Vista"), QStringLiteral("vista") },
        { QStringLiteral("Microsoft Windows 2003"), QStringLiteral("win2003") },
        { QStringLiteral("Microsoft Windows XP"), QStringLiteral("winxp64") },
    };
    for (const auto& [product, name] : names) {
        if (product == productName)
            return name;
    }
    return {};
}

ProgramCall regQueryCall(const AppWine& wine, const QString& key, const QString& value)
{
    return wineCall(wine, { QStringLiteral("reg"), QStringLiteral("query"), key, QStringLiteral("/v"), value });
}

ProgramCall regAddCall(const AppWine& wine, const QString& key, const QString& value, const QString& data)
{
    return wineCall(wine,
        { QStringLiteral("reg"), QStringLiteral("add"), key, QStringLiteral("/v"), value, QStringLiteral("/t"),
            QStringLiteral("REG_SZ"), QStringLiteral("/d"), data, QStringLiteral("/f") });
}

ProgramCall regDeleteCall(const AppWine& wine, const QString& key, const QString& value)
{
    return wineCall(wine,
        { QStringLiteral("reg"), QStringLiteral("delete"), key, QStringLiteral("/v"), value, QStringLiteral("/f") });
}

ProgramCall setWindowsVersionCall(const AppWine& wine, const QString& version)
{
    return wineCall(wine, { QStringLiteral("winecfg"), QStringLiteral("-v"), version });
}

Result<PrefixSettings> readPrefixSettings(const AppWine& wine)
{
    PrefixSettings settings;
    // A Wine that cannot say its version is left to winecfg to judge.
    const Result<CapturedRun> release
        = runAndCapture(ProgramCall { wine.wine, { QStringLiteral("--version") }, {} }, 10000);
    settings.windowsVersions = windowsVersionsOfWine(release ? QString::fromUtf8(release->out) : QString());
    // Until Wine has set the prefix up, asking would set it up. drive_c is there from the first
    // moment; system.reg only once the first start's wineserver has ended.
    settings.ready = pathExists(wine.prefix + QStringLiteral("/system.reg"))
        || pathExists(wine.prefix + QStringLiteral("/drive_c"));
    if (!settings.ready)
        return settings;
    Failure failed;
    const std::optional<QString> product = queryValue(wine, kVersionKey, QStringLiteral("ProductName"), &failed);
    if (!failed.reason.isEmpty())
        return failure(failed);
    const std::optional<QString> version = queryValue(wine, kVersionKey, QStringLiteral("CurrentVersion"), &failed);
    const std::optional<QString> build = queryValue(wine, kVersionKey, QStringLiteral("CurrentBuildNumber"), &failed);
    if (product) {
        settings.windowsVersion = windowsVersionOfProductName(*product);
        settings.windowsDescription = *product;
        if (version && build)
            settings.windowsDescription
                += QStringLiteral(" (") + *version + QStringLiteral(", build ") + *build + QLatin1Char(')');
    }
    const std::optional<QString> desktop = queryValue(wine, kExplorerKey, QStringLiteral("Desktop"), &failed);
    if (desktop && !desktop->isEmpty()) {
        const std::optional<QString> size = queryValue(wine, kDesktopsKey, *desktop, &failed);
        if (size) {
            if (const Result<std::optional<QSize>> parsed = parseVirtualDesktop(*size); parsed && *parsed)
                settings.virtualDesktop = *parsed;
        }
    }
    if (!failed.reason.isEmpty())
        return failure(failed);
    return settings;
}

Result<> setWindowsVersion(const AppWine& wine, const QString& version)
{
    if (Result<> known = checkWindowsVersion(version); !known)
        return known;
    const Result<CapturedRun> ran = runAndCapture(setWindowsVersionCall(wine, version), kWineTimeoutMs);
    if (!ran)
        return failure(ran.error());
    // winecfg says nothing and ends with status 1 for a version this Wine does not know.
    if (ran->code != 0)
        return failure(FailureKind::Refused,
            QStringLiteral("this Wine (") + wine.wine + QStringLiteral(") does not know the Windows version ")
                + version);
    return {};
}

Result<> setVirtualDesktop(const AppWine& wine, const std::optional<QSize>& size)
{
    if (!size) {
        // reg delete fails when the value is not there, which is what was asked.
        (void)runAndCapture(regDeleteCall(wine, kExplorerKey, QStringLiteral("Desktop")), kWineTimeoutMs);
        return {};
    }
    if (Result<> sized = runExpectingSuccess(regAddCall(wine, kDesktopsKey, kDesktopName, virtualDesktopText(size)),
            QStringLiteral("setting the desktop's size"));
        !sized)
        return sized;
    return runExpectingSuccess(regAddCall(wine, kExplorerKey, QStringLiteral("Desktop"), kDesktopName),
        QStringLiteral("turning the virtual desktop on"));
}

} // namespace tolvan
