/*
 * Shows the packed apps as a list and turns buttons, menu entries and dropped files into requests
 * to the model. Rows come from rescan(), which runs on showing the panel and on changes while it
 * is visible; run states arrive by signal and go into the list model. An import passes from
 * chooseImport() or dropEvent() through importFile(), perhaps askImportName(), to startImport(),
 * whose background work posts its result back to the main thread for endImport(). Dialogs are
 * opened without blocking, so their answers arrive later in connected lambdas, which hold the
 * bundle's path because a row may be gone by then.
 */
#include "librarypanel.h"

#include "core/apptransfer.h"
#include "library/prefixprograms.h"
#include "packer/bundleformat.h"

#include "addlauncherdialog.h"
#include "appiconcache.h"
#include "checkdialog.h"
#include "filemanager.h"
#include "libraryaccessible.h"
#include "librarymodel.h"
#include "libraryview.h"
#include "logview.h"
#include "removedialog.h"
#include "theme.h"

#include "packermodel.h"

#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvan {

// The model is used in the initialisers already, so it must not be null. m_list is given m_icons,
// so m_icons has to be declared before it in the class; both are children of the panel and go with
// it.
LibraryPanel::LibraryPanel(PackerModel* model, QWidget* parent)
    : Card(parent)
    , m_model(model)
    , m_icons(new AppIconCache(model->services().paths, this))
    , m_list(new LibraryModel(m_icons, this))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The empty text and the list share the same place in the layout. rescan() and fillAhead()
    // show one and hide the other.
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
    connect(m_view, &LibraryView::menuRequested, this, &LibraryPanel::showMenu);
    // The new state goes into the list before it is announced, because assistive technology reads
    // the row's description from there. The state is recorded even for a bundle that is not
    // listed; there is then no row to announce.
    connect(model, &PackerModel::runChanged, this, [this](const QString& bundlePath) {
        const std::optional<RunState> state = m_model->runState(bundlePath);
        m_list->setRunState(bundlePath, state ? QVariant::fromValue(*state) : QVariant());
        const QModelIndex index = m_list->indexOfBundle(bundlePath);
        if (index.isValid())
            announceRunState(m_view, index.row());
    });
    // States are kept by path, so without this an app packed later at the same path would show the
    // removed one's last run.
    connect(model, &PackerModel::removed, this,
        [this](const QString& bundlePath) { m_list->setRunState(bundlePath, QVariant()); });

    // The Desktop is read when the panel is shown and when the apps on it may have changed,
    // never for a change of the model that says nothing of them (a hover, a status).
    connect(model, &PackerModel::appsChanged, this, [this] {
        // A hidden panel can skip this, since showEvent() reads the Desktop again anyway.
        if (isVisible())
            rescan();
    });
    model->watchApps();

    // Apps taken along from elsewhere come in here, by the button or by a file dropped on the card.
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(theme::libraryInset, 0, theme::libraryInset, theme::libraryInset);
    bottom->addStretch(1);
    m_importButton = new QPushButton(tr("Import\u2026"), this);
    m_importButton->setObjectName(QStringLiteral("importButton"));
    m_importButton->setAccessibleName(tr("Import an app"));
    m_importButton->setAccessibleDescription(tr("Adds an app exported to a .tolvanapp file to the Library"));
    m_importButton->setToolTip(tr("Import an app exported to a .tolvanapp file (or drop the file here)"));
    m_importButton->setFocusPolicy(Qt::StrongFocus);
    bottom->addWidget(m_importButton);
    outer->addLayout(bottom);
    connect(m_importButton, &QPushButton::clicked, this, &LibraryPanel::chooseImport);
    setAcceptDrops(true);
}

namespace {

// The .tolvanapp files among dropped URLs.
QStringList transferFiles(const QMimeData* data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        // The suffix is compared with its case, and files that are not local are left out. An
        // empty list means there is nothing here to import, which both drag handlers rely on.
        if (url.isLocalFile() && url.toLocalFile().endsWith(QLatin1String(kTransferSuffix)))
            files << url.toLocalFile();
    }
    return files;
}

} // namespace

void LibraryPanel::dragEnterEvent(QDragEnterEvent* event)
{
    // Anything else goes to the base class, including a fitting file while an import is running.
    if (!isImporting() && !transferFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        Card::dragEnterEvent(event);
}

void LibraryPanel::dropEvent(QDropEvent* event)
{
    const QStringList files = transferFiles(event->mimeData());
    if (files.isEmpty()) {
        Card::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    // Only one import runs at a time, so of several dropped files the first is taken. importFile()
    // checks for a running import itself, as one may have begun since the drag entered.
    importFile(files.first());
}

void LibraryPanel::chooseImport()
{
    if (isImporting())
        return;
    auto* dialog = new QFileDialog(
        this, tr("Import an App"), QDir::homePath(), tr("Exported apps (*%1)").arg(QLatin1String(kTransferSuffix)));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, this, &LibraryPanel::importFile);
    // open() returns at once and the chosen file comes through the signal; cancelling the dialog
    // sends none, so nothing is imported.
    dialog->open();
}

void LibraryPanel::importFile(const QString& file)
{
    // The question for a name comes before the import itself starts, so it has to be tested
    // separately. Without it a second file dropped meanwhile would open a second question.
    if (isImporting() || m_importNameDialog)
        return;
    // Read before any progress is shown, so that an unreadable file is reported straight away.
    // endImport() may be called here although no import runs: it finds no stop flag and no
    // progress dialog, and just shows the message.
    const Result<TransferManifest> manifest = readTransferManifest(file);
    if (!manifest) {
        endImport(false, tr("%1 cannot be imported: %2").arg(QFileInfo(file).fileName(), manifest.error().reason));
        return;
    }
    const Paths& paths = m_model->services().paths;
    // An empty new name stands for the names the file brings along. The answer is the name that is
    // taken, or an empty string when all are free.
    const QString inUse = importNameInUse(paths, *manifest, QString());
    if (inUse.isEmpty()) {
        startImport(file, QString());
        return;
    }
    const QString mainName = manifest->apps.first().name;
    QString suggestion;
    // If Notes is taken this tries Notes 2, then Notes 3, up to Notes 99, and keeps the first free
    // one. When all are taken the suggestion stays empty and the field opens blank.
    for (int n = 2; n < 100 && suggestion.isEmpty(); ++n) {
        const QString candidate = mainName + QLatin1Char(' ') + QString::number(n);
        if (importNameInUse(paths, *manifest, candidate).isEmpty())
            suggestion = candidate;
    }
    askImportName(file, std::make_shared<const TransferManifest>(*manifest), inUse, suggestion);
}

void LibraryPanel::askImportName(const QString& file, const std::shared_ptr<const TransferManifest>& manifest,
    const QString& inUse, const QString& suggestion)
{
    auto* dialog = new QInputDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Import an App"));
    dialog->setLabelText(tr("\u201c%1\u201d is in use already. Import the app under another name:").arg(inUse));
    dialog->setTextValue(suggestion);
    dialog->setOkButtonText(tr("Import"));
    dialog->setAccessibleName(tr("Name for the imported app"));
    m_importNameDialog = dialog;
    // The manifest read once: an app of many files has a manifest of many MiB, and the window
    // waits while it is read. The import reads and checks it again anyway.
    connect(dialog, &QInputDialog::textValueSelected, this, [this, file, manifest](const QString& chosen) {
        // A name of nothing but spaces is treated as a clash with the app's own name, so the
        // question comes back. Passing it on as empty would make startImport() use the file's
        // names, which are known to be taken.
        const QString name = chosen.trimmed();
        const QString stillInUse = name.isEmpty() ? manifest->apps.first().name
                                                  : importNameInUse(m_model->services().paths, *manifest, name);
        // Asked again until the name is free; the dialog goes first so that the next can open.
        QTimer::singleShot(0, this, [this, file, manifest, name, stillInUse] {
            if (stillInUse.isEmpty())
                startImport(file, name);
            else
                askImportName(file, manifest, stillInUse, name);
        });
    });
    dialog->open();
}

void LibraryPanel::startImport(const QString& file, const QString& newName)
{
    // The flag is shared by the panel and the background work, so whichever ends last frees it. It
    // is atomic because the main thread sets it while the import reads it.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_importStop = stop;
    m_importButton->setEnabled(false);
    auto* progress
        = new QProgressDialog(tr("Importing %1\u2026").arg(QFileInfo(file).fileName()), tr("Stop"), 0, 1000, this);
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setWindowTitle(tr("Import an App"));
    progress->setAccessibleName(tr("Import progress"));
    // Left on, these two would reset and hide the dialog as soon as the bar reached 1000, although
    // the import may still be finishing. endImport() closes it instead.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    progress->setValue(0);
    m_importProgress = progress;
    // Stop, Escape and closing the dialog all stop the import.
    connect(progress, &QProgressDialog::canceled, this, &LibraryPanel::stopImport);
    connect(progress, &QDialog::rejected, this, &LibraryPanel::stopImport);
    progress->show();

    const Services& services = m_model->services();
    // The background work gets copies of what it needs, not references into the panel or model, so
    // it can outlast both. The guard is tested only inside posted functions, on the main thread
    // where the panel is destroyed.
    const QPointer<LibraryPanel> guard(this);
    const MainThreadPoster post = services.postToMain;
    const Paths paths = services.paths;
    services.startInBackground([guard, post, paths, file, newName, stop] {
        TransferControl control;
        // A bare pointer is enough for the import, as the captured stop keeps the flag alive until
        // this function ends.
        control.cancelled = stop.get();
        // Told for every few MiB; only a change of the shown tenth of a percent is handed over.
        auto shown = std::make_shared<std::atomic<int>>(-1);
        control.progress = [guard, post, shown](qint64 done, qint64 total) {
            // The bar counts thousandths: 512 MiB of 2048 gives 250. A total of 0 gives 0 rather
            // than a division by zero.
            const int value = total > 0 ? int(done * 1000 / total) : 0;
            // exchange() hands back the value shown before. It starts at -1, which no progress
            // gives, so the first report is always posted.
            if (shown->exchange(value) == value)
                return;
            post([guard, value] {
                // Both are tested because the report runs later: by then the panel may be gone, or
                // the user may have closed the dialog.
                if (guard && guard->m_importProgress)
                    guard->m_importProgress->setValue(value);
            });
        };
        ImportRequest request;
        request.file = file;
        request.newName = newName;
        const Result<Imported> imported = importApp(paths, request, control);
        post([guard, imported, file] {
            if (!guard)
                return;
            if (imported) {
                // The list is read again first, or the new app would have no row to select.
                // value(0) gives an empty path if no bundle was named, instead of failing.
                guard->rescan();
                const QModelIndex index = guard->m_list->indexOfBundle(imported->bundles.value(0));
                if (index.isValid())
                    guard->m_view->setCurrentIndex(index);
                guard->endImport(true, imported->notes.join(QLatin1Char(' ')));
            } else if (imported.error().kind == FailureKind::Interrupted) {
                // The user stopped it and needs no message, so the empty text keeps endImport()
                // from opening a box.
                guard->endImport(false, QString());
            } else {
                guard->endImport(
                    false, tr("%1 could not be imported: %2").arg(QFileInfo(file).fileName(), imported.error().reason));
            }
        });
    });
}

LibraryPanel::~LibraryPanel()
{
    // The background work cannot be waited for here without blocking the window, so it is only
    // told to stop. What it posts afterwards finds the guard empty and does nothing.
    stopImport();
}

void LibraryPanel::stopImport()
{
    // Only asks for the stop. The dialog stays until the import has noticed the flag and its
    // result reaches endImport(), so the button cannot start a second import in between.
    if (m_importStop)
        *m_importStop = true;
    if (m_importProgress)
        m_importProgress->setLabelText(tr("Stopping\u2026"));
}

void LibraryPanel::endImport(bool imported, const QString& message)
{
    // Dropped before the dialog is closed: closing it emits canceled, which calls stopImport(),
    // and that must find no flag to set any more.
    m_importStop.reset();
    m_importButton->setEnabled(true);
    if (m_importProgress)
        m_importProgress->close();
    // A failure, and what an app that did arrive lacks (no Wine here, no menu entry): the user
    // learns it now rather than when the app will not start.
    if (!message.isEmpty()) {
        auto* box = new QMessageBox(imported ? QMessageBox::Information : QMessageBox::Warning, tr("Import an App"),
            message, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setAccessibleName(imported ? tr("Imported, with a note") : tr("Import failed"));
        m_importMessage = box;
        box->open();
    }
    // Sent after every outcome, also for a stop and for a file refused before the import began.
    // The box is still open at this point, since open() does not wait for it.
    emit importEnded(imported, message);
}

const QList<QUrl>& LibraryPanel::shownApps() const
{
    return m_list->apps();
}

void LibraryPanel::showEvent(QShowEvent* event)
{
    rescan();
    Card::showEvent(event);
}

void LibraryPanel::rescan()
{
    // The scroll position and the current app are noted before setApps(), because a reset throws
    // both away. The app is remembered by path, as its index is invalid after the reset and its
    // row may have moved.
    const int scrolled = m_view->verticalScrollBar()->value();
    ++m_desktopReads;
    const QString current = m_view->currentIndex().data(LibraryModel::BundlePathRole).toString();
    const bool replaced = m_list->setApps(m_model->myApps());
    // The keyboard stays on its app when another one comes or goes.
    if (replaced && !current.isEmpty()) {
        if (const QModelIndex row = m_list->indexOfBundle(current); row.isValid())
            m_view->setCurrentIndex(row);
    }
    // The first pass has to run even when the list did not change: with no apps before and none
    // now, it is still undecided whether the empty text or the list shows.
    if (replaced || !m_built) {
        m_built = true;
        ++m_rowBuilds;
        const bool empty = m_list->rowCount() == 0;
        m_empty->setVisible(empty);
        m_view->setVisible(!empty);
        // Comes after the current row is set, because that may itself scroll the list.
        m_view->verticalScrollBar()->setValue(scrolled);
    } else {
        // Same bundles, but one may have been packed again meanwhile: the rows on screen check
        // their icons when they paint.
        m_view->viewport()->update();
    }
}

void LibraryPanel::fillAhead(const QList<QUrl>& apps)
{
    // Meant for the time before the first showing only; afterwards rescan() owns the list. m_built
    // stays false here, so that the first rescan() still does its full pass.
    if (m_built || isVisible())
        return;
    m_list->setApps(apps);
    const bool empty = apps.isEmpty();
    m_empty->setVisible(empty);
    m_view->setVisible(!empty);
    // Laid out and painted once where nobody sees it: the rows' fonts, the layout of the list and
    // the icons of the first rows are then ready when the panel is first shown.
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    // Without a size there is nothing to paint, but the rows are already filled in.
    if (size().isEmpty())
        return;
    // At the screen's scale, so that what is made ready is what the screen will use.
    const qreal scale = devicePixelRatioF();
    // A panel of 400 by 600 at a scale of 1.5 needs an image of 600 by 900 pixels. The image
    // itself is thrown away; what counts is the work that painting into it causes.
    QImage warm((QSizeF(size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    warm.setDevicePixelRatio(scale);
    render(&warm);
}

bool LibraryPanel::focusApp(const QString& bundlePath)
{
    // The app may have been packed a moment ago, so the Desktop is read before looking for its
    // row. If it is not there, the keyboard focus is left alone and the answer is false.
    rescan();
    const QModelIndex row = m_list->indexOfBundle(bundlePath);
    if (!row.isValid())
        return false;
    m_view->setCurrentIndex(row);
    m_view->setFocus(Qt::OtherFocusReason);
    return true;
}

void LibraryPanel::onControl(const QModelIndex& index, RowControl control)
{
    switch (control) {
    case RowControl::Log:
        // The path is taken from the index at once, since a rescan during any of the dialogs could
        // make the index invalid.
        showLog(index.data(LibraryModel::BundlePathRole).toString());
        break;
    case RowControl::Launch:
        askToLaunch(index.data(LibraryModel::BundlePathRole).toString());
        break;
    case RowControl::Menu:
        showMenu(index, m_view->menuPosition(index));
        break;
    }
}

void LibraryPanel::showMenu(const QModelIndex& index, const QPoint& globalPos)
{
    if (!index.isValid())
        return;
    // A menu left open from another row would act on that row's app, so it goes before the new one
    // opens.
    if (m_menu)
        m_menu->close();
    const QString path = index.data(LibraryModel::BundlePathRole).toString();
    QString name = index.data(LibraryModel::NameRole).toString();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(LibraryDelegate::accessibleNameOf(RowControl::Menu, name));
    // The model keeps running after the menu is gone: every action captures the path, not the row.
    menu->addAction(tr("Show &Log"), this, [this, path] { showLog(path); });
    menu->addAction(tr("&Stop"), this, [this, path] { askToStop(path); });
    menu->addAction(tr("&Check"), this, [this, path] { showCheck(path); });
    const AppLibrary& library = m_model->library();
    // Settings and Add Launcher appear only for bundles that support them. They are decided when
    // the menu is built, so a change while it is open shows the next time.
    if (library.hasOwnSettings(path))
        menu->addAction(tr("S&ettings…"), this, [this, path] { showSettings(path); });
    menu->addAction(tr("&Wine Settings"), this, [this, path] { m_model->openWineSettings(path); });
    menu->addAction(tr("Show in &File Manager"), this, [this, path] { showInFileManager(path); });
    if (library.canAddLauncher(path))
        menu->addAction(tr("Add &Launcher…"), this, [this, path] { askToAddLauncher(path); });
    menu->addSeparator();
    QAction* remove = menu->addAction(tr("&Remove…"), this, [this, path] { askToRemove(path); });
    // The entry stays visible but disabled while the app is being removed. askToRemove() tests
    // this again, because a removal may begin while the menu is open.
    remove->setEnabled(!m_model->isRemoving(path));
    m_menu = menu;
    menu->popup(globalPos);
}

namespace {

// Names go into dialogs as plain text, and on one line: a name with a line break must not
// reshape the question.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

QMessageBox* question(const QString& title, const QString& text, QWidget* parent)
{
    // It starts without buttons because each caller adds its own and has to know which one was
    // clicked. Plain text keeps a name such as <b>Game</b> from being shown as markup.
    auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    return box;
}

} // namespace

void LibraryPanel::askToStop(const QString& bundlePath)
{
    const QStringList sharing = m_model->library().appsSharingPrefix(bundlePath);
    // With nothing else in the prefix, only the chosen app is affected and it stops without a
    // question.
    if (sharing.isEmpty()) {
        m_model->stopApp(bundlePath);
        return;
    }
    if (m_stopDialog)
        m_stopDialog->reject();
    const QString name = oneLine(appNameOf(bundlePath));
    QStringList others;
    for (const QString& other : sharing)
        others << oneLine(appNameOf(other));
    QMessageBox* box = question(tr("Stop %1?").arg(name), tr("Stop %1?").arg(name), window());
    box->setInformativeText((others.size() == 1 ? tr("This also stops %1, which shares its Windows.")
                                                : tr("This also stops %1, which share its Windows."))
                                .arg(listedNames(others)));
    QPushButton* stop = box->addButton(tr("Stop"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // Cancel answers both Enter and Escape, so a stray key press does not stop several apps.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, bundlePath, stop](QAbstractButton* clicked) {
        // Only a click on Stop acts. The button is compared by pointer, so its translated text
        // does not matter.
        if (clicked == stop)
            m_model->stopApp(bundlePath);
    });
    m_stopDialog = box;
    box->open();
}

void LibraryPanel::askToLaunch(const QString& bundlePath)
{
    const QUrl url = QUrl::fromLocalFile(bundlePath);
    // A run started here is known at once; one started elsewhere (tolvanpack launch) from its
    // watcher's state.
    const std::optional<RunState> here = m_model->runState(bundlePath);
    // Either source is enough: the model's own record covers a start whose watcher has not written
    // anything yet, and the library covers runs from outside this window.
    const bool running = (here && here->kind == RunState::Kind::Running) || m_model->library().isRunning(bundlePath);
    // A start that fails says so in the status line itself.
    if (!running) {
        (void)m_model->openApp(url);
        return;
    }
    if (m_launchDialog)
        m_launchDialog->reject();
    const QString name = oneLine(appNameOf(bundlePath));
    QMessageBox* box
        = question(tr("Launch %1?").arg(name), tr("%1 is running. Start another copy?").arg(name), window());
    QPushButton* yes = box->addButton(QMessageBox::Yes);
    QPushButton* no = box->addButton(QMessageBox::No);
    // No is the default, as a second copy of a running app is rarely wanted.
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    connect(box, &QMessageBox::buttonClicked, this, [this, url, yes](QAbstractButton* clicked) {
        // A start that fails says so in the status line itself.
        if (clicked == yes)
            (void)m_model->openApp(url);
    });
    m_launchDialog = box;
    box->open();
}

void LibraryPanel::showLog(const QString& bundlePath)
{
    const std::optional<QString> log = m_model->logToShow(bundlePath);
    if (!log)
        return;
    // Just one log window is kept: opening another app's log replaces the one on screen.
    if (m_logView)
        m_logView->close();
    auto* view = new LogView(appNameOf(bundlePath), *log, m_model->readLog(*log), window());
    view->setAttribute(Qt::WA_DeleteOnClose);
    m_logView = view;
    view->show();
}

void LibraryPanel::showCheck(const QString& bundlePath)
{
    // Unlike the other dialogs this one is not kept in a member, so checks of several apps can be
    // open side by side, each filled by its own answer.
    auto* dialog = new CheckDialog(appNameOf(bundlePath), window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    // The dialog may be closed before the check ends: the answer goes only to one still open.
    const QPointer<CheckDialog> open(dialog);
    m_model->checkApp(bundlePath, [open](const Result<ProgramCheck>& checked) {
        if (!open)
            return;
        if (checked)
            open->setFindings(checked->lines());
        else
            open->setFailure(checked.error().reason);
    });
}

void LibraryPanel::showInFileManager(const QString& bundlePath)
{
    // Where the file manager cannot select the bundle, its folder is opened as a URL.
    revealInFileManager(bundlePath, this, [this, bundlePath](bool shown) {
        if (shown)
            m_model->report(LibraryOutcome { LibraryOutcome::Kind::ShowingInFiles, appNameOf(bundlePath) });
        else
            openContainingFolder(bundlePath);
    });
}

void LibraryPanel::openContainingFolder(const QString& bundlePath)
{
    const QString name = appNameOf(bundlePath);
    const QString folder = QFileInfo(bundlePath).absolutePath();
    // A true answer means that something was started for the folder, not that the bundle is
    // selected in it; the status line reports both ways alike.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        m_model->report(LibraryOutcome { LibraryOutcome::Kind::ShowingInFiles, name });
    else
        m_model->report(LibraryOutcome { LibraryOutcome::Kind::ShowInFilesFailed, name,
            Failure { FailureKind::NotStarted, QStringLiteral("no file manager could be started for ") + folder } });
}

void LibraryPanel::askToAddLauncher(const QString& bundlePath)
{
    const Result<QList<PrefixProgram>> found = m_model->library().programsOf(bundlePath);
    if (!found)
        return;
    // The dialog answers with an index into this list, so the lambda below keeps its own copy.
    // Reading the programs again later could give another order and start the wrong one.
    const QList<PrefixProgram> programs = *found;
    QStringList names;
    for (const PrefixProgram& program : programs)
        names << program.name;
    if (names.isEmpty()) {
        m_model->setStatus(tr("No programs found in the Wine prefix of ") + appNameOf(bundlePath));
        return;
    }
    if (m_addLauncherDialog)
        m_addLauncherDialog->reject();
    // appsOf and suggested run parallel to programs: entry 2 of each belongs to program 2. A
    // program skipped in one loop would shift all the entries after it.
    QList<QStringList> appsOf;
    for (const PrefixProgram& program : programs) {
        QStringList apps;
        for (const QString& app : m_model->library().appsStarting(bundlePath, program))
            apps << appNameOf(app);
        appsOf << apps;
    }
    QStringList suggested;
    for (const PrefixProgram& program : programs)
        suggested << m_model->launcherNameFor(bundlePath, program);
    auto* dialog = new AddLauncherDialog(
        appNameOf(bundlePath), programs, appsOf, suggested,
        [model = QPointer<PackerModel>(m_model)](
            const QString& name) { return model ? model->launcherNameRefusal(name) : std::nullopt; },
        window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &AddLauncherDialog::chosen, this, [this, bundlePath, programs](int index, const QString& name) {
        // The new app's row takes the focus once it is there.
        auto* once = new QObject(this);
        const QString bundleName = bundleNameFor(name, QString());
        // Connected before the launcher is added, so the signal cannot be missed. It comes for any
        // packed app, hence the comparison of bundle names.
        connect(m_model, &PackerModel::packed, once,
            [this, once, bundleName](const QString& packedPath, const QString& packedName) {
                if (packedName != bundleName)
                    return;
                // Not deleted directly, because the lambda running now belongs to its connection.
                // In the failure branch below no such call is under way, so a plain delete is
                // fine.
                once->deleteLater();
                // After the dialog has gone, which gives the focus back where it was.
                QTimer::singleShot(0, this, [this, packedPath] { focusApp(packedPath); });
            });
        if (Result<> started = m_model->addLauncher(bundlePath, programs.at(index), name); !started) {
            delete once;
            m_model->setStatus(tr("Could not add a launcher: ") + started.error().reason);
        }
    });
    m_addLauncherDialog = dialog;
    dialog->open();
}

void LibraryPanel::askToRemove(const QString& bundlePath)
{
    if (m_model->isRemoving(bundlePath))
        return;
    // The plan is made before the dialog opens, so a bundle that cannot be removed is reported
    // without asking anything.
    const Result<RemovalPlan> plan = m_model->library().planRemoval(bundlePath, true);
    if (!plan) {
        m_model->report(LibraryOutcome { LibraryOutcome::Kind::RemoveFailed, appNameOf(bundlePath), plan.error() });
        return;
    }
    if (m_removeDialog)
        m_removeDialog->reject();
    const std::optional<RunState> run = m_model->runState(bundlePath);
    auto* dialog = new RemoveDialog(*plan, run && run->kind == RunState::Kind::Running, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The plan is taken from the dialog at the moment it is accepted, not from the one it was
    // opened with, so what the dialog holds then is what is carried out.
    connect(dialog, &QDialog::accepted, this, [this, dialog] { m_model->removeApp(dialog->plan(), Disposal::Trash); });
    m_removeDialog = dialog;
    dialog->open();
}

void LibraryPanel::showSettings(const QString& bundlePath)
{
    // Read afresh for each opening, so the dialog starts from the settings as they stand now. If
    // they cannot be read, the failure is reported and a settings dialog already open is left as
    // it is.
    const Result<AppSettings> current = m_model->library().settingsOf(bundlePath, false);
    if (!current) {
        m_model->report(
            LibraryOutcome { LibraryOutcome::Kind::SettingsFailed, appNameOf(bundlePath), current.error() });
        return;
    }
    if (m_settingsDialog)
        m_settingsDialog->reject();
    auto* dialog = new SettingsDialog(m_model, bundlePath, *current, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_settingsDialog = dialog;
    dialog->open();
}

} // namespace tolvan
