#pragma once

#include "filepicker.h"
#include "statusline.h"

#include "core/services.h"

#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QWidget>
#include <functional>

#include <memory>

class QStackedWidget;

namespace tolvan {

class DownloadBar;

class LibraryPanel;
class PackPanel;
class PackerModel;
class SteamPanel;
class TabBar;

// The window's content: the tab bar, the header row, the panel of the current mode and the
// status line, on the dark background, 18 from the edges and 12 apart. It owns the one model
// of the window, made from the services it is given, and everything on screen follows that
// model; no widget keeps state of its own.
class ContentView : public QWidget {
    Q_OBJECT

public:
    // picker: how the drop zone asks for a file; the platform's dialog when none is given.
    explicit ContentView(Services services, std::unique_ptr<FilePicker> picker = nullptr, QWidget* parent = nullptr);
    ~ContentView() override;

    PackerModel* store() const { return m_store; }
    static QStringList tabs();

    TabBar* tabBar() const { return m_tabBar; }
    PackPanel* packPanel() const { return m_packPanel; }
    // The Steam panel is made the first time it is needed: most starts never show it. The
    // Library panel is made once the first frame is out, or when it is needed before.
    SteamPanel* steamPanel();
    LibraryPanel* libraryPanel();
    StatusLine* statusLine() const { return m_status; }
    // Under the status line: a download's progress and its Stop button.
    DownloadBar* downloadBar() const { return m_downloadBar; }
    // The panel on screen now.
    QWidget* currentPanel() const;

    // The question a close asks while an install or an import runs, while it is open.
    QMessageBox* closeDialog() const { return m_closeDialog; }
    // What the window shows while it waits for the work under way to stop before it closes;
    // only when that takes more than a moment.
    QProgressDialog* quitNotice() const { return m_quitNotice; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // While an install runs, a close asks first: the installer would go on with nobody to pack
    // what it installs. A stop there ends the install as Stop does, and the window closes once it
    // has ended. The same while an import runs in the Library.
    void closeEvent(QCloseEvent* event) override;
    // The question of such a close, "keep" its default; its stop button calls stopAndClose.
    void askBeforeClosing(const QString& title, const QString& text, const QString& informative,
        const QString& stopText, const QString& keepText, const std::function<void()>& stopAndClose);

private:
    void sync();
    // Makes, after the first frame, what the first frame did not need.
    void prepareLibrary();

    std::unique_ptr<FilePicker> m_picker;
    PackerModel* m_store;
    TabBar* m_tabBar;
    QStackedWidget* m_panels;
    PackPanel* m_packPanel;
    SteamPanel* m_steamPanel = nullptr;
    LibraryPanel* m_libraryPanel = nullptr;
    StatusLine* m_status;
    DownloadBar* m_downloadBar;
    bool m_painted = false;
    QPointer<QMessageBox> m_closeDialog;
    bool m_closeAfterInstall = false;
    bool m_closeAfterImport = false;
    // Set once a close found work under way: it was told to stop, and the window closes when
    // none runs any more.
    bool m_closeWhenIdle = false;
    QPointer<QProgressDialog> m_quitNotice;
    void closeWhenIdle();
};

} // namespace tolvan
