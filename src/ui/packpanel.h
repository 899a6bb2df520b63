#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tolvan {

class DropZone;
class FilePicker;
class GoldButton;
class PackerModel;

// The Pack panel: the drop zone, the App Name field bound both ways to appName, and the gold
// pack button, which always calls pack() (the model says when nothing is chosen).
class PackPanel : public QWidget {
    Q_OBJECT

public:
    PackPanel(PackerModel* model, FilePicker* picker, QWidget* parent = nullptr);

    DropZone* dropZone() const { return m_dropZone; }
    QLineEdit* nameField() const { return m_nameField; }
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
    // After an install that found several programs: the others, to tick for apps of their own.
    QWidget* installedList() const { return m_installedList; }
    QPushButton* addLaunchersButton() const { return m_addLaunchers; }

    // How long a pack runs before its progress is shown: a pack that ends sooner would only
    // make the button flicker.
    static constexpr int kProgressDelayMs = 250;

private:
    void sync();
    void syncPlan();
    void makeChoiceBoxes();
    void packOrInstall();
    void showInstalled();
    void addTickedLaunchers();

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
};

} // namespace tolvan
