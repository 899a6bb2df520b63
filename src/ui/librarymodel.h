#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QUrl>
#include <QVariant>

#include "library/apprun.h"

Q_DECLARE_METATYPE(tolvan::RunState)

namespace tolvan {

class AppIconCache;

// The rows of the Library: one per packed app, in the order the Desktop lists them. The list
// comes from the caller (setApps); icons come from the cache, read the first time a row is
// painted. Lives on the main thread.
class LibraryModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        // Qt::DisplayRole and Qt::AccessibleTextRole give the name as well.
        NameRole = Qt::UserRole + 1,
        // The bundle's absolute path (QString) and file URL (QUrl).
        BundlePathRole,
        BundleUrlRole,
        // The app's icon as a QImage of iconSide() × iconSide() device pixels.
        IconRole,
        // The app's last run started from this window, as a RunState; empty when there was none.
        // Set with setRunState() or setData(). Kept per bundle path, so it survives a rescan that
        // lists the app again.
        RunStateRole,
    };

    explicit LibraryModel(AppIconCache* icons, QObject* parent = nullptr);

    // Shows apps. The rows are reset only when the list differs from the one shown; then the
    // answer is true.
    bool setApps(const QList<QUrl>& apps);
    const QList<QUrl>& apps() const { return m_apps; }

    // The row of the bundle at path, or an invalid index.
    QModelIndex indexOfBundle(const QString& bundlePath) const;

    // Records how the last run of the bundle at path stands, whether or not it is listed now;
    // an invalid value forgets it.
    void setRunState(const QString& bundlePath, const QVariant& state);

    // How big IconRole's images are, in device pixels.
    void setIconSide(int side);
    int iconSide() const { return m_iconSide; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Row {
        QString name;
        QString path;
    };

    AppIconCache* m_icons;
    QList<QUrl> m_apps;
    QList<Row> m_rows;
    QHash<QString, int> m_rowOfPath;
    QHash<QString, QVariant> m_runState;
    int m_iconSide = 24;
};

} // namespace tolvan
