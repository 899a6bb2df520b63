#pragma once

#include "card.h"

#include <QList>
#include <QUrl>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tolvan {

class PackerModel;

// The Library panel: one row per packed app on the Desktop, each with a Launch button, or a
// line saying there are none. While it is shown it reads the Desktop again on every model
// change, so a bundle added or removed elsewhere shows up at the next change; the rows
// themselves are rebuilt only when the list of bundles is different.
class LibraryPanel : public Card {
    Q_OBJECT

public:
    explicit LibraryPanel(PackerModel* model, QWidget* parent = nullptr);

    // The bundles the rows show, in order.
    const QList<QUrl>& shownApps() const { return m_apps; }
    // How often the rows were built: a rescan that finds the same list does not count.
    int rowBuilds() const { return m_rowBuilds; }
    QScrollArea* scrollArea() const { return m_scroll; }
    QLabel* emptyText() const { return m_empty; }
    QList<QPushButton*> launchButtons() const;

    // Reads the Desktop now and rebuilds the rows if the list changed.
    void rescan();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    PackerModel* m_model;
    QScrollArea* m_scroll;
    QWidget* m_content;
    QVBoxLayout* m_rows;
    QLabel* m_empty;
    QList<QUrl> m_apps;
    bool m_built = false;
    int m_rowBuilds = 0;
};

}  // namespace tolvan
