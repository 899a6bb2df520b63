#include "packermodel.h"

#include "library/appdiscovery.h"
#include "packer/bundleformat.h"
#include "packer/packoperation.h"
#include "wine/winediscovery.h"

#include <QFileInfo>
#include <QThread>

namespace tolvan {

PackerModel::PackerModel(Services services, QObject* parent) : QObject(parent), m_services(std::move(services)) {}

PackerModel::~PackerModel() = default;

template <typename T>
void PackerModel::assign(T& member, const T& value)
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "PackerModel", "properties belong to the main thread");
    if (member == value)
        return;
    member = value;
    emit changed();
}

void PackerModel::setExeURL(const QUrl& url) { assign(m_exeURL, url); }
void PackerModel::setAppName(const QString& name) { assign(m_appName, name); }
void PackerModel::setMode(int mode) { assign(m_mode, mode); }
void PackerModel::setStatus(const QString& status) { assign(m_status, status); }
void PackerModel::setBusy(bool busy) { assign(m_isBusy, busy); }
void PackerModel::setHoverTab(std::optional<int> tab) { assign(m_hoverTab, tab); }
void PackerModel::setHoverDrop(bool hovered) { assign(m_hoverDrop, hovered); }
void PackerModel::setHoverBtn(bool hovered) { assign(m_hoverBtn, hovered); }

std::optional<QString> PackerModel::findWine() const
{
    return tolvan::findWine(m_services.paths);
}

void PackerModel::ensureWineThen(std::function<void(const QString& winePath)> continuation)
{
    if (const std::optional<QString> wine = findWine()) {
        continuation(*wine);
        return;
    }
    setStatus(QStringLiteral("Wine download failed"));
}

QList<QUrl> PackerModel::myApps() const
{
    return tolvan::myApps(m_services.paths);
}

void PackerModel::pack()
{
    if (m_exeURL.isEmpty()) {
        setStatus(QStringLiteral("Choose an .exe file first"));
        return;
    }
    // The bundle holds the executable chosen now; name and mode are read when it is written.
    const QUrl executable = m_exeURL;
    ensureWineThen([this, executable](const QString& winePath) { writePackedApp(executable, winePath); });
}

void PackerModel::writePackedApp(const QUrl& executable, const QString& winePath)
{
    QString path = executable.toLocalFile();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString name = bundleNameFor(m_appName, QFileInfo(path).fileName());

    const Result<QString> written = writeBundle(PackRequest{m_services.paths.home, path, name, winePath, m_mode});
    if (written)
        setStatus(QStringLiteral("Packed ") + name + QStringLiteral(".app on Desktop!"));
    else
        setStatus(QStringLiteral("Could not pack ") + name + QStringLiteral(".app: ") + written.error());
}

void PackerModel::launchSteam()
{
    // Steam Online arrives with provisioning; until then nothing starts.
}

Result<> PackerModel::openApp(const QUrl& bundle) const
{
    return m_services.openBundle(bundle.toLocalFile());
}

}  // namespace tolvan
