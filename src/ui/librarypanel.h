#pragma once

#include "card.h"
#include "librarydelegate.h"

#include <QList>
#include <QUrl>

class QLabel;

namespace tolvan {

class AppIconCache;
class LibraryModel;
class LibraryView;
class PackerModel;

// The Library panel: one painted row per packed app on the Desktop, with its icon, its name and
// a Launch button, or a line saying there are none. While it is shown it reads the Desktop again
// on every model change, so a bundle added or removed elsewhere shows up at the next change; the
// rows are replaced only when the list of bundles is different.
class LibraryPanel : public Card {
    Q_OBJECT

public:
    explicit LibraryPanel(PackerModel* model, QWidget* parent = nullptr);

    // The bundles the rows show, in order.
    const QList<QUrl>& shownApps() const;
    // How often the rows were replaced: a rescan that finds the same list does not count.
    int rowBuilds() const { return m_rowBuilds; }
    LibraryView* listView() const { return m_view; }
    LibraryModel* listModel() const { return m_list; }
    AppIconCache* icons() const { return m_icons; }
    QLabel* emptyText() const { return m_empty; }

    // Reads the Desktop now and replaces the rows if the list changed.
    void rescan();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onControl(const QModelIndex& index, RowControl control);

    PackerModel* m_model;
    AppIconCache* m_icons;
    LibraryModel* m_list;
    LibraryView* m_view;
    QLabel* m_empty;
    bool m_built = false;
    int m_rowBuilds = 0;
};

}  // namespace tolvan
