#include "librarypanel.h"

#include "launchbutton.h"
#include "theme.h"

#include "app/packermodel.h"
#include "packer/bundleformat.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tolvan {

namespace {

// One packed app: its name at the left, Launch at the right, on a faint rounded backing.
class LibraryRow : public QWidget {
public:
    LibraryRow(const QString& name, QWidget* parent) : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(theme::rowInset, theme::rowInset, theme::rowInset, theme::rowInset);
        auto* label = new QLabel(this);
        // Bundle names are shown as they are: a name with "<b>" in it is not markup.
        label->setTextFormat(Qt::PlainText);
        label->setText(name);
        label->setFont(theme::rowNameFont());
        theme::setTextColour(label, theme::titleText);
        label->setObjectName(QStringLiteral("rowName"));
        row->addWidget(label, 1);
        m_launch = new LaunchButton(this);
        m_launch->setAccessibleName(tr("Launch %1").arg(name));
        row->addWidget(m_launch);
    }

    QPushButton* launch() const { return m_launch; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme::rowBackground);
        p.drawRoundedRect(QRectF(rect()), theme::controlRadius, theme::controlRadius);
    }

private:
    QPushButton* m_launch;
};

}  // namespace

LibraryPanel::LibraryPanel(PackerModel* model, QWidget* parent) : Card(parent), m_model(model)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The card shows through; the rounded corners stay visible around the list.
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAccessibleName(tr("Packed apps"));
    outer->addWidget(m_scroll);

    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(m_content);
    m_rows->setContentsMargins(theme::libraryInset, theme::libraryInset, theme::libraryInset, theme::libraryInset);
    m_rows->setSpacing(theme::librarySpacing);

    m_empty = new QLabel(tr("No packed .app bundles on Desktop yet"), m_content);
    m_empty->setObjectName(QStringLiteral("empty"));
    m_empty->setFont(theme::captionFont());
    theme::setTextColour(m_empty, theme::secondaryText);
    m_empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_empty->setContentsMargins(0, theme::libraryEmptyTop, 0, 0);
    m_rows->addWidget(m_empty);
    m_rows->addStretch(1);
    m_scroll->setWidget(m_content);
    // setWidget() turns the background on; the card underneath is the background.
    m_content->setAutoFillBackground(false);

    connect(model, &PackerModel::changed, this, [this] {
        if (isVisible())
            rescan();
    });
}

QList<QPushButton*> LibraryPanel::launchButtons() const
{
    return m_content->findChildren<QPushButton*>(QStringLiteral("launch"));
}

void LibraryPanel::showEvent(QShowEvent* event)
{
    rescan();
    Card::showEvent(event);
}

void LibraryPanel::rescan()
{
    QList<QUrl> apps = m_model->myApps();
    if (m_built && apps == m_apps)
        return;
    m_apps = std::move(apps);
    rebuild();
}

void LibraryPanel::rebuild()
{
    m_built = true;
    ++m_rowBuilds;
    const int scrolled = m_scroll->verticalScrollBar()->value();
    m_content->setUpdatesEnabled(false);

    // Everything but the empty text and the closing stretch goes.
    while (m_rows->count() > 2) {
        QLayoutItem* item = m_rows->takeAt(1);
        delete item->widget();
        delete item;
    }
    m_empty->setVisible(m_apps.isEmpty());

    // Rows are made in list order, so the focus chain already runs down the Launch buttons.
    int at = 1;
    for (const QUrl& app : std::as_const(m_apps)) {
        const QString fileName = app.fileName();
        auto* row = new LibraryRow(suggestedAppName(fileName), m_content);
        const QUrl bundle = app;
        connect(row->launch(), &QPushButton::clicked, this, [this, bundle] { (void)m_model->openApp(bundle); });
        m_rows->insertWidget(at++, row);
    }

    m_content->setUpdatesEnabled(true);
    m_scroll->verticalScrollBar()->setValue(scrolled);
}

}  // namespace tolvan
