#include "downloadbar.h"

#include "theme.h"

#include "packermodel.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvan {

DownloadBar::DownloadBar(PackerModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_bar = new QProgressBar(this);
    m_bar->setAccessibleName(tr("Download progress"));
    m_bar->setTextVisible(true);
    m_bar->setFont(theme::statusFont());
    row->addWidget(m_bar, 1);
    m_stop = new QPushButton(tr("Stop"), this);
    m_stop->setAccessibleName(tr("Stop download"));
    m_stop->setFocusPolicy(Qt::StrongFocus);
    m_stop->installEventFilter(this);
    connect(m_stop, &QPushButton::clicked, this, [this] { m_model->stopDownload(); });
    row->addWidget(m_stop);
    column->addLayout(row);
    m_reason = new QLabel(this);
    m_reason->setTextFormat(Qt::PlainText);
    m_reason->setAlignment(Qt::AlignHCenter);
    m_reason->setFont(theme::statusFont());
    theme::setTextColour(m_reason, theme::secondaryText);
    column->addWidget(m_reason);
    connect(m_model, &PackerModel::changed, this, [this](ModelChanges what) {
        if (what.testAnyFlags(ModelChange::Download | ModelChange::Status))
            sync();
    });
    sync();
}

bool DownloadBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_stop && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        m_model->stopDownload();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void DownloadBar::sync()
{
    const std::optional<DownloadProgress> progress = m_model->downloadProgress();
    const Outcome& outcome = m_model->outcome();
    const bool failed
        = (outcome.is(WineOutcome::Kind::WineDownloadFailed) || outcome.is(SteamOutcome::Kind::SteamInstallFailed))
        && outcome.failure();
    m_bar->setVisible(progress.has_value());
    m_stop->setVisible(progress.has_value());
    m_reason->setVisible(!progress && failed);
    m_reason->setText(failed ? outcome.failure()->reason : QString());
    m_reason->setAccessibleName(failed ? tr("Why the download failed") : QString());
    setVisible(progress || failed);
    if (!progress)
        return;
    const QString figures = progress->text();
    const std::optional<int> percent = progress->percent();
    // Without a total the bar moves back and forth; the figures still say what arrived.
    m_bar->setRange(0, percent ? 100 : 0);
    if (percent)
        m_bar->setValue(*percent);
    if (m_bar->format() != figures) {
        m_bar->setFormat(figures);
        m_bar->setAccessibleDescription(figures);
        QAccessibleValueChangeEvent changed(m_bar, figures);
        QAccessible::updateAccessibility(&changed);
    }
}

} // namespace tolvan
