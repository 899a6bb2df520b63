#include "bundlereader.h"

#include "packer/bundle.h"

#include "base/fileops.h"
#include "base/fsname.h"
#include "base/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

namespace {

// Apple's own Info.plists run to tens of KiB with their document types; none comes near this.
constexpr qint64 kInfoPlistReadLimit = 1024 * 1024;

const QString& fallbackExecutable()
{
    static const QString name = QLatin1String(Bundle::kLauncherName);
    return name;
}

// Whether path names its file directly, without "." or ".." on the way: a launcher's path that
// climbs out of where it starts says nothing about what lies there.
bool isPlainPath(const QString& path)
{
    for (const QStringView step : QStringView(path).split(QLatin1Char('/'))) {
        if (step == QLatin1String(".") || step == QLatin1String(".."))
            return false;
    }
    return true;
}

} // namespace

QString bundleExecutableNameIn(const QByteArray& infoPlist)
{
    QXmlStreamReader xml(infoPlist);
    bool nextIsExecutable = false;
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            const auto tag = xml.name();
            if (tag == QLatin1String("key")) {
                // Only keys of the top dictionary (plist > dict > key) count. The text is read
                // for every key, nested ones too: reading it consumes the key's end element, and
                // the depth count relies on that.
                const QString key = xml.readElementText();
                nextIsExecutable = depth == 3 && key == QLatin1String("CFBundleExecutable");
                --depth;
            } else if (nextIsExecutable) {
                if (tag != QLatin1String("string"))
                    return fallbackExecutable();
                const QString name = xml.readElementText();
                // A name that leaves the executable folder is not a bundle executable.
                if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".")
                    || name == QLatin1String(".."))
                    return fallbackExecutable();
                return name;
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    return fallbackExecutable();
}

QString bundleExecutableNameAt(const QString& bundleRoot)
{
    // An Info.plist that is a link or a pipe names nothing: the fallback is what the bundle runs.
    const Result<QByteArray> plist
        = readFileBelow(bundleRoot, QLatin1String(Bundle::kInfoPlistPath), kInfoPlistReadLimit);
    return plist ? bundleExecutableNameIn(*plist) : fallbackExecutable();
}

BundleInfo readBundle(const QString& bundlePath)
{
    BundleInfo bundle;
    bundle.root = withoutTrailingSlash(bundlePath);
    struct stat info { };
    bundle.isFolder = ::stat(encodeFsName(bundle.root).constData(), &info) == 0 && S_ISDIR(info.st_mode);
    if (!bundle.isFolder) {
        bundle.executableName = fallbackExecutable();
        bundle.launcher = failure(FailureKind::Missing, QStringLiteral("there is no app at ") + bundlePath);
        bundle.unread = bundle.launcher.error();
        return bundle;
    }

    bundle.executableName = bundleExecutableNameAt(bundle.root);
    const QString relative = QLatin1String(Bundle::kExecutablesPath) + QLatin1Char('/') + bundle.executableName;
    const QString path = bundle.root + QLatin1Char('/') + relative;

    const QByteArray bytes = encodeFsName(path);
    if (::stat(bytes.constData(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(bytes.constData(), X_OK) != 0) {
        bundle.launcher = failure(FailureKind::Missing, QStringLiteral("the app has no program that can be run"));
        bundle.unread = bundle.launcher.error();
        return bundle;
    }
    bundle.launcher = path;

    const Result<QByteArray> script = readFileBelow(bundle.root, relative, Bundle::kLauncherReadLimit);
    if (!script) {
        bundle.unread = script.error();
        return bundle;
    }
    bundle.values = parseLauncherScript(*script);
    return bundle;
}

QString BundleInfo::windowsExecutable() const
{
    if (values) {
        const QString& program = values->executableCopyPath;
        // Its own copy (or a program of the folder packed with it), or a program installed in
        // the prefix it runs in.
        const bool inBundle = program.startsWith(Bundle(root).resources() + QLatin1Char('/'));
        const bool inPrefix
            = !values->prefixPath.isEmpty() && program.startsWith(values->prefixPath + QStringLiteral("/drive_c/"));
        if ((inBundle || inPrefix) && isPlainPath(program) && QFileInfo(program).isFile())
            return program;
    }
    const QDir resources(Bundle(root).resources());
    const QStringList found = resources.entryList({ QStringLiteral("*.exe") }, QDir::Files | QDir::Hidden, QDir::Name);
    return found.isEmpty() ? QString() : resources.filePath(found.first());
}

Result<LauncherValues> ourLauncherValues(const BundleInfo& bundle)
{
    if (!bundle.values)
        return failure(FailureKind::Refused,
            QStringLiteral("its launcher was not written by TolvanPacker, so its Wine prefix is not known"));
    return *bundle.values;
}

} // namespace tolvan
