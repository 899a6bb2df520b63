#include "contentview.h"

#include "accessibility.h"
#include "applicationicon.h"
#include "downloadbar.h"
#include "filepicker.h"
#include "librarypanel.h"
#include "packpanel.h"
#include "platformtexts.h"
#include "statusline.h"
#include "steampanel.h"
#include "tabbar.h"
#include "theme.h"

#include "packermodel.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvan {

namespace {

// The application's icon, 42 square, clipped to a rounded square.
class HeaderIcon : public QWidget {
public:
    explicit HeaderIcon(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(theme::iconSize, theme::iconSize);
        setAccessibleName(QCoreApplication::translate("ContentView", "TolvanPacker icon"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), theme::iconRadius, theme::iconRadius);
        p.setClipPath(clip);
        paintAppIcon(p, QRectF(rect()));
    }
};

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    theme::setTextColour(label, colour);
    return label;
}

QWidget* makeHeader(QWidget* parent)
{
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(theme::headerSpacing);
    row->addWidget(new HeaderIcon(header), 0, Qt::AlignVCenter);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    titles->addWidget(makeLabel(ContentView::tr("TolvanPacker"), theme::titleFont(), theme::titleText, header));
    titles->addWidget(makeLabel(hostTexts().subtitle, theme::subtitleFont(), theme::secondaryText, header));
    row->addLayout(titles);
    row->addStretch(1);
    return header;
}

} // namespace

ContentView::ContentView(Services services, std::unique_ptr<FilePicker> picker, QWidget* parent)
    : QWidget(parent)
    , m_picker(picker ? std::move(picker) : std::make_unique<DialogFilePicker>())
{
    installAccessibleInterfaces();
    // Made once with the view and kept for its life: redraws never replace it.
    m_store = new PackerModel(std::move(services), this);

    setMinimumSize(theme::minimumWidth, theme::minimumHeight);
    setWindowTitle(tr("TolvanPacker"));
    setAutoFillBackground(false);
    // paintEvent covers every pixel; Qt's own fill of the window beneath it would be wasted.
    setAttribute(Qt::WA_OpaquePaintEvent);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(theme::windowInset, theme::windowInset, theme::windowInset, theme::windowInset);
    column->setSpacing(theme::columnSpacing);

    m_tabBar = new TabBar(m_store, this);
    column->addWidget(m_tabBar);
    column->addWidget(makeHeader(this));

    m_panels = new QStackedWidget(this);
    setLayoutOnly(m_panels);
    m_packPanel = new PackPanel(m_store, m_picker.get(), m_panels);
    // An installed app is found where apps are: its row in the Library takes the focus, so a
    // further Enter does not install again.
    connect(m_packPanel, &PackPanel::installedAppPacked, this, [this](const QString& bundlePath) {
        m_store->setMode(Tab::Library);
        QTimer::singleShot(0, this, [this, bundlePath] { libraryPanel()->focusApp(bundlePath); });
    });
    m_panels->addWidget(m_packPanel);
    column->addWidget(m_panels, 1);

    m_status = new StatusLine(m_store->status(), this);
    column->addWidget(m_status);
    m_downloadBar = new DownloadBar(m_store, this);
    column->addWidget(m_downloadBar);

    connect(m_store, &PackerModel::changed, this, [this](ModelChanges what) {
        if (what.testAnyFlags(ModelChange::Mode | ModelChange::Status))
            sync();
    });
    sync();
}

ContentView::~ContentView() = default;

QStringList ContentView::tabs()
{
    return TabBar::titles();
}

QWidget* ContentView::currentPanel() const
{
    return m_panels->currentWidget();
}

SteamPanel* ContentView::steamPanel()
{
    if (!m_steamPanel) {
        m_steamPanel = new SteamPanel(m_store, m_panels);
        m_panels->addWidget(m_steamPanel);
    }
    return m_steamPanel;
}

LibraryPanel* ContentView::libraryPanel()
{
    if (!m_libraryPanel) {
        m_libraryPanel = new LibraryPanel(m_store, m_panels);
        m_panels->addWidget(m_libraryPanel);
    }
    return m_libraryPanel;
}

void ContentView::sync()
{
    const Tab mode = m_store->mode();
    QWidget* panel = isPackingTab(mode) ? static_cast<QWidget*>(m_packPanel)
        : mode == Tab::SteamOnline      ? static_cast<QWidget*>(steamPanel())
                                        : static_cast<QWidget*>(libraryPanel());
    if (m_panels->currentWidget() != panel)
        m_panels->setCurrentWidget(panel);
    m_status->setStatus(m_store->status());
    m_status->setWarning(m_store->outcome().failed());
    // What a re-pack did with the app's settings goes beside "Packed", whose text stays fixed.
    const PackOutcome* pack = m_store->outcome().as<PackOutcome>();
    const bool packed = pack && pack->inPlace();
    const QString note = packed ? m_store->packNote() : QString();
    // Set only when it changes: each setting is an event that readers hear.
    if (m_status->accessibleDescription() != note) {
        m_status->setToolTip(note);
        m_status->setAccessibleDescription(note);
    }
}

void ContentView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), theme::windowBackground);
    if (!m_painted) {
        m_painted = true;
        // Once the first frame is out, in the loop's next turn.
        QTimer::singleShot(0, this, &ContentView::prepareLibrary);
    }
}

void ContentView::prepareLibrary()
{
    // Chosen before the first frame was out: it read the Desktop itself.
    if (m_libraryPanel)
        return;
    // The Desktop is read on a background thread while the panel is made, hidden; its rows are
    // filled from that read, so that choosing the tab only lays them out and paints them. The
    // showing then uses that same read, unless the Desktop changed meanwhile.
    m_store->library().readAppsAhead([view = QPointer<ContentView>(this)](const QList<QUrl>& apps) {
        if (ContentView* shown = view.data(); shown && shown->m_libraryPanel)
            shown->m_libraryPanel->fillAhead(apps);
    });
    libraryPanel();
}

void ContentView::closeEvent(QCloseEvent* event)
{
    const bool importing = m_libraryPanel && m_libraryPanel->isImporting();
    if (!m_store->isInstalling() && !importing) {
        if (m_closeWhenIdle || m_store->isWorking()) {
            event->ignore();
            closeWhenIdle();
            return;
        }
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    if (m_closeAfterInstall || m_closeAfterImport)
        return;
    if (m_closeDialog) {
        m_closeDialog->raise();
        return;
    }
    if (importing) {
        // An import that went on after the window closed would end with the process, perhaps
        // between putting the prefix in place and the app: stopped, it leaves nothing.
        askBeforeClosing(tr("Quit while importing?"), tr("An app is still being imported. Quit TolvanPacker?"),
            tr("Stopping the import leaves nothing of it behind."), tr("Stop the import and quit"),
            tr("Keep importing"), [this] {
                if (!m_libraryPanel->isImporting()) {
                    close();
                    return;
                }
                m_closeAfterImport = true;
                // Closed once the import has ended, never before.
                connect(
                    m_libraryPanel, &LibraryPanel::importEnded, this,
                    [this] {
                        m_closeAfterImport = false;
                        close();
                    },
                    Qt::SingleShotConnection);
                m_libraryPanel->stopImport();
            });
        return;
    }
    const QString name = m_store->installName();
    askBeforeClosing(tr("Quit while installing?"), tr("%1 is still being installed. Quit TolvanPacker?").arg(name),
        tr("Stopping ends the installer and packs nothing; what it has installed so far stays in its Wine "
           "prefix."),
        tr("Stop the install and quit"), tr("Keep installing"), [this] {
            if (!m_store->isInstalling()) {
                close();
                return;
            }
            m_closeAfterInstall = true;
            // Closed once the install has ended, never before: its end is reported to nobody else.
            auto* watch = new QObject(this);
            connect(m_store, &PackerModel::changed, watch, [this, watch] {
                if (m_store->isInstalling() || !m_closeAfterInstall)
                    return;
                watch->deleteLater();
                m_closeAfterInstall = false;
                close();
            });
            m_store->cancelInstall();
        });
}

void ContentView::askBeforeClosing(const QString& title, const QString& text, const QString& informative,
    const QString& stopText, const QString& keepText, const std::function<void()>& stopAndClose)
{
    auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(informative);
    QPushButton* stop = box->addButton(stopText, QMessageBox::DestructiveRole);
    QPushButton* keep = box->addButton(keepText, QMessageBox::RejectRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    connect(box, &QMessageBox::buttonClicked, this, [stop, stopAndClose](QAbstractButton* clicked) {
        if (clicked == stop)
            stopAndClose();
    });
    m_closeDialog = box;
    box->open();
}

void ContentView::closeWhenIdle()
{
    if (m_closeWhenIdle)
        return;
    m_closeWhenIdle = true;
    // Everything is told to stop as its own Stop would; what cannot be cut (a removal, a
    // settings change) is finished. Quitting then waits for all of it, never leaving a prefix
    // half in the trash or a download half unpacked.
    m_store->cancelWork();
    if (m_libraryPanel)
        m_libraryPanel->stopImport();
    auto* poll = new QTimer(this);
    poll->setInterval(25);
    QElapsedTimer waited;
    waited.start();
    connect(poll, &QTimer::timeout, this, [this, poll, waited] {
        if (!m_store->isWorking()) {
            poll->deleteLater();
            if (m_quitNotice)
                m_quitNotice->close();
            m_closeWhenIdle = false;
            QWidget::close();
            return;
        }
        // A moment is not worth a window; longer, the user sees why it has not closed yet.
        if (!m_quitNotice && waited.hasExpired(400)) {
            auto* notice = new QProgressDialog(
                tr("Finishing the work under way… TolvanPacker quits when it has stopped."), QString(), 0, 0, this);
            notice->setAttribute(Qt::WA_DeleteOnClose);
            notice->setWindowTitle(tr("Quitting"));
            notice->setAccessibleName(tr("Quitting TolvanPacker"));
            notice->setCancelButton(nullptr);
            notice->setMinimumDuration(0);
            notice->setWindowModality(Qt::WindowModal);
            m_quitNotice = notice;
            notice->show();
        }
    });
    poll->start();
}

} // namespace tolvan
