/*
 * Serves the list of apps as rows with a name, path, URL, icon and last run state. setApps()
 * replaces the whole list at once; m_apps and m_rows run in parallel, and m_rowOfPath leads from a
 * bundle path back to its row. Icons come from the shared cache, whose iconReady signal makes the
 * row ask for its icon again. Run states are kept by path and not by row, so they survive a new
 * list.
 */
#include "librarymodel.h"

#include "appiconcache.h"

#include "packer/bundleformat.h"

#include <QSet>

namespace tolvan {

LibraryModel::LibraryModel(AppIconCache* icons, QObject* parent)
    : QAbstractListModel(parent)
    , m_icons(icons)
{
    connect(m_icons, &AppIconCache::iconReady, this, [this](const QString& path) {
        // An icon may arrive after its app has left the list; the lookup then fails and nothing is
        // announced.
        const QModelIndex index = indexOfBundle(path);
        if (index.isValid())
            emit dataChanged(index, index, { IconRole });
    });
}

bool LibraryModel::setApps(const QList<QUrl>& apps)
{
    // The order counts as well, so a list that is merely rearranged still resets the model. An
    // equal list leaves the views and their current row alone.
    if (apps == m_apps)
        return false;
    beginResetModel();
    m_apps = apps;
    m_rows.clear();
    m_rows.reserve(apps.size());
    m_rowOfPath.clear();
    m_rowOfPath.reserve(apps.size());
    QSet<QString> paths;
    for (const QUrl& app : apps) {
        Row row { suggestedAppName(app.fileName()), app.toLocalFile() };
        // The size before the row is added is the row's number. The path has to be used before the
        // row is moved from below. If a path occurs twice, the later row wins the lookup.
        m_rowOfPath.insert(row.path, int(m_rows.size()));
        paths.insert(row.path);
        m_rows.push_back(std::move(row));
    }
    endResetModel();
    // Lets the cache drop the icons of apps that are no longer listed.
    m_icons->keepOnly(paths);
    return true;
}

QModelIndex LibraryModel::indexOfBundle(const QString& bundlePath) const
{
    const auto it = m_rowOfPath.constFind(bundlePath);
    return it == m_rowOfPath.cend() ? QModelIndex() : index(*it);
}

void LibraryModel::setIconSide(int side)
{
    if (side == m_iconSide)
        return;
    m_iconSide = side;
    // With no rows the last index would be -1, so nothing is sent.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), { IconRole });
}

int LibraryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LibraryModel::data(const QModelIndex& index, int role) const
{
    // Rejects invalid, foreign and out-of-range indexes before the lists are accessed by row
    // number.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case NameRole:
        return row.name;
    case BundlePathRole:
        return row.path;
    case BundleUrlRole:
        return m_apps[index.row()];
    case IconRole:
        return m_icons->icon(row.path, row.name, m_iconSide);
    case RunStateRole:
        // A path without a recorded run gives an invalid variant, which the delegate takes as no
        // run.
        return m_runState.value(row.path);
    default:
        return {};
    }
}

bool LibraryModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != RunStateRole || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    setRunState(m_rows[index.row()].path, value);
    return true;
}

void LibraryModel::setRunState(const QString& bundlePath, const QVariant& state)
{
    // An invalid state removes the entry. A path that is not listed is still recorded, without a
    // signal, and its state shows if the app joins the list later.
    if (state.isValid())
        m_runState.insert(bundlePath, state);
    else
        m_runState.remove(bundlePath);
    const QModelIndex index = indexOfBundle(bundlePath);
    if (index.isValid())
        emit dataChanged(index, index, { RunStateRole });
}

Qt::ItemFlags LibraryModel::flags(const QModelIndex& index) const
{
    // Enabled but not selectable: rows have no selection, only a current row for the keyboard.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

QHash<int, QByteArray> LibraryModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(NameRole, "name");
    names.insert(BundlePathRole, "bundlePath");
    names.insert(BundleUrlRole, "bundleUrl");
    names.insert(IconRole, "icon");
    names.insert(RunStateRole, "runState");
    return names;
}

} // namespace tolvan
