#include "librarypanel.h"

#include "appiconcache.h"
#include "librarymodel.h"
#include "libraryview.h"
#include "theme.h"

#include "app/packermodel.h"

#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tolvan {

LibraryPanel::LibraryPanel(PackerModel* model, QWidget* parent)
    : Card(parent), m_model(model), m_icons(new AppIconCache(model->services().paths, this)),
      m_list(new LibraryModel(m_icons, this))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_empty = new QLabel(tr("No packed .app bundles on Desktop yet"), this);
    m_empty->setObjectName(QStringLiteral("empty"));
    m_empty->setFont(theme::captionFont());
    theme::setTextColour(m_empty, theme::secondaryText);
    m_empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_empty->setContentsMargins(0, theme::libraryInset + theme::libraryEmptyTop, 0, 0);
    outer->addWidget(m_empty, 1);

    m_view = new LibraryView(this);
    m_view->setModel(m_list);
    m_view->setAccessibleName(tr("Packed apps"));
    outer->addWidget(m_view, 1);
    connect(m_view, &LibraryView::controlActivated, this, &LibraryPanel::onControl);

    connect(model, &PackerModel::changed, this, [this] {
        if (isVisible())
            rescan();
    });
}

const QList<QUrl>& LibraryPanel::shownApps() const { return m_list->apps(); }

void LibraryPanel::showEvent(QShowEvent* event)
{
    rescan();
    Card::showEvent(event);
}

void LibraryPanel::rescan()
{
    const int scrolled = m_view->verticalScrollBar()->value();
    const bool replaced = m_list->setApps(m_model->myApps());
    if (replaced || !m_built) {
        m_built = true;
        ++m_rowBuilds;
        const bool empty = m_list->rowCount() == 0;
        m_empty->setVisible(empty);
        m_view->setVisible(!empty);
        m_view->verticalScrollBar()->setValue(scrolled);
    } else {
        // Same bundles, but one may have been packed again meanwhile: the rows on screen check
        // their icons when they paint.
        m_view->viewport()->update();
    }
}

void LibraryPanel::onControl(const QModelIndex& index, RowControl control)
{
    switch (control) {
    case RowControl::Launch:
        (void)m_model->openApp(index.data(LibraryModel::BundleUrlRole).toUrl());
        break;
    }
}

}  // namespace tolvan
