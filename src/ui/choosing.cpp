#include "choosing.h"

#include "app/packermodel.h"
#include "base/paths.h"
#include "packer/bundleformat.h"

namespace tolvan {

namespace {

QString afterLastSlash(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString localPathWithoutTrailingSlash(const QUrl& url)
{
    return withoutTrailingSlash(url.toLocalFile());
}

} // namespace

QString lastPathComponent(const QUrl& url)
{
    return afterLastSlash(localPathWithoutTrailingSlash(url));
}

void chooseExecutable(PackerModel& model, const QUrl& url)
{
    model.setExeURL(url);
    if (model.appName().isEmpty())
        model.setAppName(suggestedAppName(lastPathComponent(url)));
}

bool dropUrls(PackerModel& model, const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return false;
    const QUrl& first = urls.first();
    if (!first.isLocalFile())
        return true;
    const QString path = localPathWithoutTrailingSlash(first);
    const QString name = afterLastSlash(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Case-sensitive on purpose: Tool.APP is not a bundle name a Mac would give, so it is packed
    // like any other file. A leading dot only hides the name; it starts no extension.
    const bool isBundle = dot > 0 && QStringView(name).mid(dot + 1) == QLatin1String("app");
    if (isBundle)
        model.adoptApp(path);
    else
        chooseExecutable(model, first);
    return true;
}

} // namespace tolvan
