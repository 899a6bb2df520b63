#pragma once

#include "statusline.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>

class QCheckBox;

class QProgressBar;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace tolvan {

class DropZone;
class FilePicker;
class GoldButton;
class InstallChoice;
class PackerModel;
class WindowRaiser;

// The Pack panel: the drop zone, the App Name field bound both ways to appName, and the gold
// pack button, which always calls pack() (the model says when nothing is chosen).
class PackPanel : public QWidget {
    Q_OBJECT

public:
    PackPanel(PackerModel* model, FilePicker* picker, QWidget* parent = nullptr);
    ~PackPanel() override;

    DropZone* dropZone() const { return m_dropZone; }
    QLineEdit* nameField() const { return m_nameField; }
    // Asks for a program folder, as a drop of one would bring it.
    QPushButton* chooseFolderButton() const { return m_chooseFolder; }
    GoldButton* packButton() const { return m_packButton; }
    // What will be packed ("Game.exe with its folder: 412 files, 1.3 GB"), once it is known.
    QLabel* planLabel() const { return m_planLabel; }
    QLabel* warningsLabel() const { return m_warningsLabel; }
    // Switches a chosen program between its folder and itself alone; made when a file is first
    // chosen (null before).
    QCheckBox* folderBox() const { return m_folderBox; }
    // The program a chosen folder with several programs starts.
    QComboBox* programBox() const { return m_programBox; }
    // For a setup program: install it into a new app rather than pack it (ticked when the file's
    // bytes say it is a setup program; the user may untick it). Made with folderBox().
    QCheckBox* installBox() const { return m_installBox; }
    // Stops a running install.
    QPushButton* stopButton() const { return m_stopButton; }
    // While the installer runs, where its window can be brought to the front: does that.
    QPushButton* showInstallerButton() const { return m_showInstaller; }
    // How Show Installer reaches the installer's window; the platform's unless set.
    void setWindowRaiser(std::unique_ptr<WindowRaiser> raiser);
    // After an install that found several programs: the others, to tick for apps of their own.
    QWidget* installedList() const { return m_installedList; }
    QPushButton* addLaunchersButton() const { return m_addLaunchers; }
    // Why the choice cannot be packed (an empty file, one that is no Windows program, a 32-bit
    // program without its Wine), in the warning style; hidden when it can.
    QLabel* refusalLabel() const { return m_refusalLabel; }
    // While an install runs: the busy indicator, what to do now, and how long it has run.
    QWidget* installRow() const { return m_installRow; }
    QProgressBar* busyIndicator() const { return m_busy; }
    StatusLine* installLine() const { return m_installLine; }
    QLabel* elapsedLabel() const { return m_elapsed; }
    // After an install that found several programs: which get apps, and their names.
    InstallChoice* installChoice() const { return m_choice; }
    // The question before a pack replaces an app that starts another program, while it is open.
    QMessageBox* replaceDialog() const { return m_replaceDialog; }

    // What the install row says while Wine makes the prefix, and while the installer runs; and
    // for a while after Show Installer found no window to show.
    static QString preparingLine(const QString& name);
    static QString installerLine();
    static QString noInstallerWindowLine();
    static constexpr int kNoWindowLineMs = 4000;
    // "0:07", "12:30", "1:02:03": how long the install has run.
    static QString elapsedText(qint64 seconds);

    // How long a pack runs before its progress is shown: a pack that ends sooner would only
    // make the button flicker.
    static constexpr int kProgressDelayMs = 250;

signals:
    // The first app of an install the user started here is in place: the focus goes to it.
    void installedAppPacked(const QString& bundlePath);

private:
    // The parts of the panel under the drop zone, made in the order they stand on the screen.
    void addFolderRow(QVBoxLayout* column);
    void addPlanRow(QVBoxLayout* column);
    void addInstallRow(QVBoxLayout* column);
    void addWarningsLabel(QVBoxLayout* column);
    void addInstalledList(QVBoxLayout* column);
    void addNameAndButton(QVBoxLayout* column);
    void sync();
    void syncPlan();
    void makeChoiceBoxes();
    void packOrInstall();
    void showInstalled();
    void addTickedLaunchers();
    void syncInstall();
    void startPack();
    void showInstaller();

    PackerModel* m_model;
    DropZone* m_dropZone;
    QLineEdit* m_nameField;
    GoldButton* m_packButton;
    QLabel* m_planLabel;
    QLabel* m_warningsLabel;
    QCheckBox* m_folderBox = nullptr;
    QComboBox* m_programBox;
    QCheckBox* m_installBox = nullptr;
    QHBoxLayout* m_planRow;
    QPushButton* m_stopButton;
    QWidget* m_installedList;
    QPushButton* m_addLaunchers;
    QList<QCheckBox*> m_installedTicks;
    QString m_installedFor; // the chosen setup whose install the list is about
    QTimer* m_progressDelay;
    FilePicker* m_picker;
    QPushButton* m_chooseFolder;
    QLabel* m_refusalLabel;
    QWidget* m_installRow;
    QProgressBar* m_busy;
    StatusLine* m_installLine;
    QPushButton* m_showInstaller;
    std::unique_ptr<WindowRaiser> m_raiser;
    bool m_canRaise = false; // as the display was when the install began
    QTimer* m_noWindowLine; // runs while the install row says no window was found
    QLabel* m_elapsed;
    QTimer* m_elapsedTick;
    QElapsedTimer m_installClock;
    InstallChoice* m_choice;
    QPointer<QMessageBox> m_replaceDialog;
    QUrl m_shownFor; // the item the panel's install areas are about
    bool m_awaitingInstalledApp = false; // an install started here has not packed its app yet
};

} // namespace tolvan
