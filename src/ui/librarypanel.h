#pragma once

#include "addlauncherdialog.h"
#include "card.h"
#include "librarydelegate.h"
#include "logview.h"
#include "removedialog.h"
#include "settingsdialog.h"

#include <QInputDialog>
#include <QList>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QUrl>

#include <atomic>
#include <memory>

class QLabel;
class QPushButton;

namespace tolvan {

class AppIconCache;
class LibraryModel;
class LibraryView;
class PackerModel;
struct TransferManifest;

// The Library panel: one painted row per packed app on the Desktop, with its icon, its name, how
// its last run from this window stands, a Launch button and a button for its other actions (Show
// Log, Stop, Settings for an app whose launcher TolvanPacker wrote, Wine Settings, Show in File Manager, Remove), which
// a right click, the Menu key and Shift+F10 open as well; or a line saying there are none. While it is shown it reads
// the Desktop again on every model change, so a bundle added or removed elsewhere shows up at the next change; the rows
// are replaced only when the list of bundles is different.
class LibraryPanel : public Card {
    Q_OBJECT

public:
    explicit LibraryPanel(PackerModel* model, QWidget* parent = nullptr);
    // An import still running is stopped: it removes what it made.
    ~LibraryPanel() override;

    // The bundles the rows show, in order.
    const QList<QUrl>& shownApps() const;
    // How often the rows were replaced: a rescan that finds the same list does not count.
    int rowBuilds() const { return m_rowBuilds; }
    // How many times the panel has read the Desktop.
    int desktopReads() const { return m_desktopReads; }
    LibraryView* listView() const { return m_view; }
    LibraryModel* listModel() const { return m_list; }
    AppIconCache* icons() const { return m_icons; }
    QLabel* emptyText() const { return m_empty; }

    // Reads the Desktop now and replaces the rows if the list changed.
    void rescan();
    // Fills the rows, before the panel is first shown, with a list of the apps read elsewhere
    // (off the window's thread), so that its first showing finds them made; that showing reads
    // the Desktop as always. Ignored once the panel has been shown. Not a read of the panel's.
    void fillAhead(const QList<QUrl>& apps);
    // Reads the Desktop and puts the keyboard focus on the row of the bundle at bundlePath (a
    // new app); false when no row shows it.
    bool focusApp(const QString& bundlePath);

    // The actions of one app, as the row's menu offers them. Each reports in the status line.
    void showLog(const QString& bundlePath);
    // Checks what the app's program lacks, off this thread, and shows it in a dialog.
    void showCheck(const QString& bundlePath);
    void showInFileManager(const QString& bundlePath);
    // Asks first (removeDialog() while it is open), then removes on a background thread.
    void askToRemove(const QString& bundlePath);
    // Stops the app; when other apps share its Wine prefix, and so would be stopped too, asks
    // first, naming them (stopDialog() while it is open).
    void askToStop(const QString& bundlePath);
    QMessageBox* stopDialog() const { return m_stopDialog; }
    // Starts the app; when it runs already, asks first whether another copy is wanted, No being
    // the default (launchDialog() while it is open).
    void askToLaunch(const QString& bundlePath);
    QMessageBox* launchDialog() const { return m_launchDialog; }
    // Opens the app's settings (settingsDialog() while it is open); a launcher that is not ours
    // has none, which the status line says.
    void showSettings(const QString& bundlePath);
    // For an app whose program is installed in its prefix: asks which other program of that
    // prefix gets an app of its own (addLauncherDialog() while it is open), then writes it.
    void askToAddLauncher(const QString& bundlePath);
    AddLauncherDialog* addLauncherDialog() const { return m_addLauncherDialog; }

    // Imports an app taken along in a .tolvanapp file (the Import… button, or the file dropped
    // on the card). Its manifest is read first; when its name is in use another is asked for
    // (importNameDialog() while it is open; Cancel leaves everything as it was). Then it is
    // imported on a background thread, its progress in importProgress(), whose Stop leaves
    // nothing; the new app then shows in the rows. importEnded() tells how it went; a failure, or
    // what an imported app lacks here, is also shown in importMessage().
    void importFile(const QString& file);
    // Asks for the file with the file dialog, then imports it.
    void chooseImport();
    bool isImporting() const { return bool(m_importStop); }
    // Stops the import that runs, as its Stop does: importEnded() follows once it has ended.
    // Nothing when none runs.
    void stopImport();
    QPushButton* importButton() const { return m_importButton; }
    QInputDialog* importNameDialog() const { return m_importNameDialog; }
    QProgressDialog* importProgress() const { return m_importProgress; }
    QMessageBox* importMessage() const { return m_importMessage; }

    // Opens the actions menu of the row at index at globalPos; it stays reachable through
    // actionsMenu() while it is open.
    void showMenu(const QModelIndex& index, const QPoint& globalPos);
    QMenu* actionsMenu() const { return m_menu; }
    RemoveDialog* removeDialog() const { return m_removeDialog; }
    SettingsDialog* settingsDialog() const { return m_settingsDialog; }
    LogView* logView() const { return m_logView; }

signals:
    // imported: the app is in the Library; else message says why not (empty when stopped).
    void importEnded(bool imported, const QString& message);

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void onControl(const QModelIndex& index, RowControl control);
    void openContainingFolder(const QString& bundlePath);
    void askImportName(const QString& file, const std::shared_ptr<const TransferManifest>& manifest,
        const QString& inUse, const QString& suggestion);
    void startImport(const QString& file, const QString& newName);
    void endImport(bool imported, const QString& message);

    PackerModel* m_model;
    AppIconCache* m_icons;
    LibraryModel* m_list;
    LibraryView* m_view;
    QLabel* m_empty;
    QPointer<QMenu> m_menu;
    QPointer<RemoveDialog> m_removeDialog;
    QPointer<SettingsDialog> m_settingsDialog;
    QPointer<AddLauncherDialog> m_addLauncherDialog;
    QPointer<QMessageBox> m_stopDialog;
    QPointer<QMessageBox> m_launchDialog;
    QPointer<LogView> m_logView;
    QPushButton* m_importButton = nullptr;
    QPointer<QInputDialog> m_importNameDialog;
    QPointer<QProgressDialog> m_importProgress;
    QPointer<QMessageBox> m_importMessage;
    std::shared_ptr<std::atomic<bool>> m_importStop;
    bool m_built = false;
    int m_rowBuilds = 0;
    int m_desktopReads = 0;
};

} // namespace tolvan
