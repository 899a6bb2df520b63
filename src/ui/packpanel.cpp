#include "packpanel.h"

#include "choosing.h"
#include "dropzone.h"
#include "filepicker.h"
#include "goldbutton.h"
#include "installchoice.h"
#include "namefield.h"
#include "statusline.h"
#include "theme.h"
#include "windowraiser.h"

#include "packer/setupkind.h"
#include "packermodel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvan {

QString PackPanel::preparingLine(const QString& name)
{
    return tr("Preparing Windows for %1…").arg(name);
}

QString PackPanel::installerLine()
{
    return tr("Finish the installer's window; TolvanPacker packs what it installs when it ends");
}

QString PackPanel::noInstallerWindowLine()
{
    return tr("The installer has no window open yet");
}

QString PackPanel::elapsedText(qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    const QString minutesAndSeconds
        = QStringLiteral("%1:%2")
              .arg(hours ? QStringLiteral("%1").arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                         : QString::number(seconds / 60))
              .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours ? QString::number(hours) + QLatin1Char(':') + minutesAndSeconds : minutesAndSeconds;
}

PackPanel::PackPanel(PackerModel* model, FilePicker* picker, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(theme::columnSpacing);

    m_dropZone = new DropZone(model, picker, this);
    m_picker = picker;
    column->addWidget(m_dropZone, 1);
    addFolderRow(column);
    addPlanRow(column);
    addInstallRow(column);
    addWarningsLabel(column);
    connect(m_stopButton, &QPushButton::clicked, model, &PackerModel::cancelInstall);
    addInstalledList(column);
    connect(m_programBox, &QComboBox::activated, model,
        [this](int index) { m_model->setChosenProgram(m_programBox->itemText(index)); });
    model->setShowsPackPlan(true);
    addNameAndButton(column);

    setTabOrder(m_dropZone, m_chooseFolder);
    setTabOrder(m_chooseFolder, m_programBox);
    setTabOrder(m_programBox, m_showInstaller);
    setTabOrder(m_showInstaller, m_stopButton);
    setTabOrder(m_stopButton, m_addLaunchers);
    setTabOrder(m_addLaunchers, m_nameField);
    setTabOrder(m_nameField, m_packButton);

    m_progressDelay = new QTimer(this);
    m_progressDelay->setSingleShot(true);
    m_progressDelay->setInterval(kProgressDelayMs);
    connect(m_progressDelay, &QTimer::timeout, this, [this] { m_packButton->setProgress(m_model->packProgress()); });

    // Hovers are the drop zone's and the button's own business.
    connect(model, &PackerModel::changed, this, [this](ModelChanges what) {
        if (what != ModelChanges(ModelChange::Hover))
            sync();
    });
}

void PackPanel::addFolderRow(QVBoxLayout* column)
{
    // A folder cannot be picked where files are; it has a way of its own beside the card.
    auto* folderRow = new QHBoxLayout;
    folderRow->addStretch(1);
    m_chooseFolder = new QPushButton(tr("Choose Folder…"), this);
    m_chooseFolder->setAccessibleName(tr("Choose Folder"));
    m_chooseFolder->setAccessibleDescription(tr("Chooses a folder that holds the program, as dropping it does"));
    m_chooseFolder->setAutoDefault(true);
    folderRow->addWidget(m_chooseFolder);
    column->addLayout(folderRow);
    connect(m_chooseFolder, &QPushButton::clicked, this, [this] {
        if (!m_picker)
            return;
        const std::optional<QString> folder = m_picker->pickFolder(window());
        window()->activateWindow();
        m_chooseFolder->setFocus(Qt::ActiveWindowFocusReason);
        if (folder)
            chooseExecutable(*m_model, QUrl::fromLocalFile(*folder));
    });
}

void PackPanel::addPlanRow(QVBoxLayout* column)
{
    // What the pack will take, shown before packing and switchable: a program with its folder
    // or alone, and for a folder of several programs, which one.
    auto* planRow = m_planRow = new QHBoxLayout;
    planRow->setSpacing(theme::columnSpacing);
    m_planLabel = new QLabel(this);
    m_planLabel->setAccessibleName(tr("What will be packed"));
    m_planLabel->setWordWrap(true);
    m_planLabel->setTextFormat(Qt::PlainText);
    m_planLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    planRow->addWidget(m_planLabel, 1);
    m_programBox = new QComboBox(this);
    m_programBox->setAccessibleName(tr("Program to start"));
    m_programBox->setPlaceholderText(tr("Choose the program…"));
    planRow->addWidget(m_programBox);
    column->addLayout(planRow);
    m_planLabel->hide();
    m_programBox->hide();
    // Why the choice cannot be packed at all: said at once, where the eye is, and wrapped.
    m_refusalLabel = new QLabel(this);
    m_refusalLabel->setAccessibleName(tr("Why it cannot be packed"));
    m_refusalLabel->setWordWrap(true);
    m_refusalLabel->setTextFormat(Qt::PlainText);
    m_refusalLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    theme::setTextColour(m_refusalLabel, theme::warningText);
    m_refusalLabel->hide();
    column->addWidget(m_refusalLabel);
}

void PackPanel::addInstallRow(QVBoxLayout* column)
{
    // A running install: the installer's window is where the work is, so the row says so and
    // shows that something goes on, and for how long.
    m_installRow = new QWidget(this);
    auto* installLayout = new QHBoxLayout(m_installRow);
    installLayout->setContentsMargins(0, 0, 0, 0);
    m_busy = new QProgressBar(m_installRow);
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedWidth(72);
    m_busy->setAccessibleName(tr("Installing"));
    installLayout->addWidget(m_busy);
    // Said to a screen reader as each status is: the user's eyes are on the installer.
    m_installLine = new StatusLine(QString(), m_installRow, StatusLine::Role::Label);
    m_installLine->setFont(font());
    m_installLine->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    theme::setTextColour(m_installLine, palette().color(QPalette::WindowText));
    m_installLine->setTextInteractionFlags(Qt::NoTextInteraction);
    m_installLine->setWordWrap(true);
    m_installLine->setAccessibleName(tr("What to do now"));
    installLayout->addWidget(m_installLine, 1);
    m_elapsed = new QLabel(m_installRow);
    m_elapsed->setAccessibleName(tr("Time the install has run"));
    installLayout->addWidget(m_elapsed);
    m_showInstaller = new QPushButton(tr("Show Installer"), m_installRow);
    m_showInstaller->setAccessibleName(tr("Show Installer"));
    m_showInstaller->setAccessibleDescription(tr("Brings the installer's window to the front"));
    m_showInstaller->setAutoDefault(true);
    m_showInstaller->hide();
    installLayout->addWidget(m_showInstaller);
    connect(m_showInstaller, &QPushButton::clicked, this, &PackPanel::showInstaller);
    m_raiser = WindowRaiser::forThisPlatform();
    m_noWindowLine = new QTimer(this);
    m_noWindowLine->setSingleShot(true);
    m_noWindowLine->setInterval(kNoWindowLineMs);
    connect(m_noWindowLine, &QTimer::timeout, this, &PackPanel::syncInstall);
    m_stopButton = new QPushButton(tr("Stop"), m_installRow);
    m_stopButton->setAccessibleName(tr("Stop"));
    m_stopButton->setAccessibleDescription(tr("Stops the install; nothing is packed"));
    m_stopButton->setAutoDefault(true);
    installLayout->addWidget(m_stopButton);
    column->addWidget(m_installRow);
    m_installRow->hide();
    m_elapsedTick = new QTimer(this);
    // Twice a second, so that a tick that comes a little early never leaves a second unshown.
    m_elapsedTick->setInterval(500);
    connect(m_elapsedTick, &QTimer::timeout, this,
        [this] { m_elapsed->setText(elapsedText(m_installClock.elapsed() / 1000)); });
}

void PackPanel::addWarningsLabel(QVBoxLayout* column)
{
    // What the program will lack where it runs: said, not refused, as a runtime can still be
    // installed into the app's prefix once it is packed.
    m_warningsLabel = new QLabel(this);
    m_warningsLabel->setAccessibleName(tr("What the program lacks"));
    m_warningsLabel->setWordWrap(true);
    m_warningsLabel->setTextFormat(Qt::PlainText);
    m_warningsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    theme::setTextColour(m_warningsLabel, theme::warningText);
    m_warningsLabel->hide();
    column->addWidget(m_warningsLabel);
}

void PackPanel::addInstalledList(QVBoxLayout* column)
{
    // The other programs an install found, each to be ticked for an app of its own.
    m_installedList = new QWidget(this);
    auto* installedColumn = new QVBoxLayout(m_installedList);
    installedColumn->setContentsMargins(0, 0, 0, 0);
    m_addLaunchers = new QPushButton(tr("Add Launchers"), m_installedList);
    m_addLaunchers->setAccessibleName(tr("Add Launchers"));
    m_addLaunchers->setAccessibleDescription(
        tr("Writes an app for each ticked program, sharing the installed app's prefix"));
    m_addLaunchers->setAutoDefault(true);
    installedColumn->addWidget(m_addLaunchers);
    column->addWidget(m_installedList);
    m_installedList->hide();

    m_choice = new InstallChoice(m_model, this);
    column->addWidget(m_choice);
    connect(m_choice, &InstallChoice::answered, this, &PackPanel::sync);
    connect(m_addLaunchers, &QPushButton::clicked, this, &PackPanel::addTickedLaunchers);
    connect(m_model, &PackerModel::installEnded, this, &PackPanel::showInstalled);
    connect(m_model, &PackerModel::packed, this, [this](const QString& bundlePath) {
        if (!m_awaitingInstalledApp || bundlePath != m_model->installedApp())
            return;
        m_awaitingInstalledApp = false;
        emit installedAppPacked(bundlePath);
    });
}

void PackPanel::addNameAndButton(QVBoxLayout* column)
{
    m_nameField = new NameField(this);
    m_nameField->setPlaceholderText(tr("App Name"));
    m_nameField->setAccessibleName(tr("App Name"));
    // Without a description of its own the field offers its placeholder, which is its name again.
    m_nameField->setAccessibleDescription(tr("The packed app is saved on the Desktop under this name"));
    m_nameField->setText(m_model->appName());
    // Every keystroke is the name at once; nothing waits for Enter or for leaving the field.
    connect(m_nameField, &QLineEdit::textEdited, m_model, &PackerModel::typeAppName);
    column->addWidget(m_nameField);

    m_packButton = new GoldButton(tr("Pack .exe → .app"), m_model, 0, this);
    m_packButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_packButton, &QAbstractButton::clicked, this, &PackPanel::packOrInstall);
    column->addWidget(m_packButton);
}

void PackPanel::makeChoiceBoxes()
{
    // Made when a file is first chosen, not before: a window with nothing chosen has nothing to
    // switch, and a screen reader should not meet controls that do nothing.
    m_folderBox = new QCheckBox(tr("With its folder"), this);
    m_folderBox->setAccessibleDescription(
        tr("Packs the folder the program lies in too, for programs that need the files beside them"));
    m_installBox = new QCheckBox(tr("Install it"), this);
    m_installBox->setAccessibleDescription(
        tr("Runs the setup program in the app's own Wine prefix and packs the program it installs"));
    m_folderBox->hide();
    m_installBox->hide();
    m_planRow->addWidget(m_folderBox);
    m_planRow->addWidget(m_installBox);
    connect(m_folderBox, &QCheckBox::clicked, m_model,
        [this](bool checked) { m_model->setPackScope(checked ? PackScope::WithFolder : PackScope::ExeOnly); });
    connect(m_installBox, &QCheckBox::toggled, this, [this] { syncPlan(); });
    setTabOrder(m_programBox, m_folderBox);
    setTabOrder(m_folderBox, m_installBox);
    setTabOrder(m_installBox, m_showInstaller);
    setTabOrder(m_showInstaller, m_stopButton);
}

PackPanel::~PackPanel() = default;

void PackPanel::setWindowRaiser(std::unique_ptr<WindowRaiser> raiser)
{
    m_raiser = std::move(raiser);
}

void PackPanel::showInstaller()
{
    if (m_model->installPrefix().isEmpty())
        return;
    // The installer's window belongs to one of the prefix's Wine processes; which one is not
    // known (an NSIS setup starts a copy of itself, an .msi's window is msiexec's).
    if (m_raiser->raise(m_model->installProcesses(), this))
        return;
    m_noWindowLine->start();
    syncInstall();
}

void PackPanel::packOrInstall()
{
    if (m_model->isInstalling() || m_model->isPacking())
        return;
    if (m_installBox && m_installBox->isVisible() && m_installBox->isChecked()) {
        m_installedFor = m_model->exeURL().toLocalFile();
        m_installedList->hide();
        m_choice->hide();
        InstallSelection selection;
        selection.choose = true;
        m_awaitingInstalledApp = true;
        m_model->installSetup(m_installedFor, selection);
        return;
    }
    const std::optional<QString> question = m_model->replaceQuestion();
    if (!question) {
        startPack();
        return;
    }
    if (m_replaceDialog)
        m_replaceDialog->reject();
    auto* box
        = new QMessageBox(QMessageBox::Question, tr("Replace the app?"), *question, QMessageBox::NoButton, window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    QPushButton* replace = box->addButton(tr("Replace"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, replace](QAbstractButton* clicked) {
        if (clicked == replace)
            startPack();
    });
    m_replaceDialog = box;
    box->open();
}

void PackPanel::startPack()
{
    m_model->pack();
}

void PackPanel::showInstalled()
{
    qDeleteAll(m_installedTicks);
    m_installedTicks.clear();
    if (const std::optional<Installing::Choice>& choice = m_model->pendingChoice()) {
        // Stop, which had the focus, goes; the choice is what the keyboard answers next.
        QWidget* focused = QApplication::focusWidget();
        const bool focusHere = !focused || isAncestorOf(focused) || !focused->isVisible();
        m_installedList->hide();
        m_choice->present(*choice);
        sync();
        if (focusHere && isVisible()) {
            for (QRadioButton* main : m_choice->mainButtons()) {
                if (main->isChecked())
                    main->setFocus(Qt::OtherFocusReason);
            }
        }
        return;
    }
    const QList<PrefixProgram> programs = m_model->programsNotPacked();
    if (m_model->installedApp().isEmpty() || programs.isEmpty()) {
        m_installedList->hide();
        return;
    }
    auto* layout = static_cast<QVBoxLayout*>(m_installedList->layout());
    QWidget* previous = m_stopButton;
    for (const PrefixProgram& program : programs) {
        auto* tick = new QCheckBox(
            program.outside ? program.name + tr(" (outside its prefix)") : program.name, m_installedList);
        tick->setAccessibleDescription(program.windowsPath);
        layout->insertWidget(layout->count() - 1, tick);
        m_installedTicks.append(tick);
        // In the order of the screen: the boxes, then the button that acts on them.
        setTabOrder(previous, tick);
        previous = tick;
    }
    setTabOrder(previous, m_addLaunchers);
    m_installedList->show();
}

void PackPanel::addTickedLaunchers()
{
    const QList<PrefixProgram> programs = m_model->programsNotPacked();
    QList<PrefixProgram> ticked;
    for (qsizetype i = 0; i < m_installedTicks.size() && i < programs.size(); ++i) {
        if (m_installedTicks.at(i)->isChecked())
            ticked.append(programs.at(i));
    }
    if (ticked.isEmpty())
        return;
    if (Result<> started = m_model->addLaunchers(m_model->installedApp(), ticked); !started) {
        m_model->setStatus(tr("Could not add the launchers: ") + started.error().reason);
        return;
    }
    m_installedList->hide();
}

void PackPanel::syncPlan()
{
    const std::optional<PackPlan>& plan = m_model->packPlan();
    const bool known = plan && !m_model->exeURL().isEmpty();
    QString text;
    std::optional<Failure> refused;
    if (known) {
        refused = m_model->refusalOf(*plan);
        text = refused ? QString() : plan->problem ? plan->problem->reason : plan->description();
    }
    if (m_planLabel->text() != text)
        m_planLabel->setText(text);
    m_planLabel->setVisible(known && !text.isEmpty());
    const QString warnings = known ? m_model->packWarnings().join(QLatin1Char('\n')) : QString();
    if (m_warningsLabel->text() != warnings)
        m_warningsLabel->setText(warnings);
    m_warningsLabel->setVisible(!warnings.isEmpty());

    // A file chosen: it goes with its folder or alone, as the user likes.
    const bool file = known && !plan->chosenFolder && !plan->programPath.isEmpty();
    if (file && !m_folderBox)
        makeChoiceBoxes();
    if (file && m_folderBox->isChecked() != plan->withFolder)
        m_folderBox->setChecked(plan->withFolder);

    // A setup program: installed unless the user says otherwise.
    const bool setup = file && plan->setupKind != SetupKind::None;
    if (m_installBox) {
        if (setup && !m_installBox->isVisible()) {
            const QSignalBlocker quiet(m_installBox);
            m_installBox->setChecked(true);
        }
        m_installBox->setVisible(setup);
        if (setup)
            m_installBox->setText(tr("Install it (%1 setup)").arg(setupKindName(plan->setupKind)));
    }
    const bool installing = setup && m_installBox->isChecked();
    // An .msi to be installed is no program itself; only what it installs is looked at.
    if (installing && plan->setupKind == SetupKind::Msi)
        refused.reset();
    const QString refusal = refused ? refused->reason : QString();
    if (m_refusalLabel->text() != refusal)
        m_refusalLabel->setText(refusal);
    m_refusalLabel->setVisible(!refusal.isEmpty());
    // An install's choice waiting for its answer is the job at hand; its own Pack answers it.
    m_packButton->setEnabled(!refused && !m_model->isInstalling() && !m_model->pendingChoice());
    m_packButton->setToolTip(refusal);
    if (!m_packButton->progress() && m_packButton->accessibleDescription() != refusal)
        m_packButton->setAccessibleDescription(refusal);
    if (m_folderBox)
        m_folderBox->setVisible(file && !installing);
    // What a pack of the setup itself would take is not what an install does.
    if (installing)
        m_planLabel->hide();
    const QString action = installing ? tr("Install → .app") : tr("Pack .exe → .app");
    if (m_packButton->text() != action) {
        m_packButton->setText(action);
        m_packButton->setAccessibleName(action);
    }

    // A folder with several programs: one of them is picked.
    const bool several = known && plan->chosenFolder && plan->programs.size() > 1;
    m_programBox->setVisible(several);
    if (several) {
        QStringList items;
        for (int i = 0; i < m_programBox->count(); ++i)
            items << m_programBox->itemText(i);
        if (items != plan->programs) {
            m_programBox->clear();
            m_programBox->addItems(plan->programs);
        }
        m_programBox->setCurrentIndex(plan->problem ? -1 : int(plan->programs.indexOf(plan->program)));
    }
}

void PackPanel::syncInstall()
{
    const bool installing = m_model->isInstalling();
    if (installing && !m_installRow->isVisible()) {
        m_installClock.start();
        m_elapsed->setText(elapsedText(0));
        m_elapsedTick->start();
        // Asked once an install: whether a window manager runs, and follows EWMH, does not
        // change while one installer runs.
        m_canRaise = m_raiser->canRaise(this);
    } else if (!installing) {
        m_elapsedTick->stop();
        m_noWindowLine->stop();
    }
    m_installRow->setVisible(installing);
    if (installing) {
        // Before the setup runs there is no installer's window to finish or to show.
        const bool preparing = !m_model->isSetupRunning();
        if (preparing)
            m_noWindowLine->stop();
        const QString line = preparing   ? preparingLine(m_model->installName())
            : m_noWindowLine->isActive() ? noInstallerWindowLine()
                                         : installerLine();
        if (m_installLine->text() != line) {
            m_installLine->setStatus(line);
            if (line != noInstallerWindowLine())
                m_busy->setAccessibleDescription(line);
        }
        m_showInstaller->setVisible(m_canRaise && !preparing);
    }
    // While it runs, nothing else is started from here: the installer's window has the user.
    for (QWidget* control :
        { static_cast<QWidget*>(m_dropZone), static_cast<QWidget*>(m_nameField), static_cast<QWidget*>(m_programBox),
            static_cast<QWidget*>(m_folderBox), static_cast<QWidget*>(m_installBox),
            static_cast<QWidget*>(m_addLaunchers), static_cast<QWidget*>(m_chooseFolder) }) {
        if (control)
            control->setEnabled(!installing);
    }
}

void PackPanel::sync()
{
    // Whether the keyboard is at work here, asked before this sync disables what it was on.
    QWidget* focused = QApplication::focusWidget();
    const bool focusHere = focused && isAncestorOf(focused);
    const bool installStarts = m_model->isInstalling() && !m_installRow->isVisible();
    // A new choice is a new job: what the panel showed of the last one goes.
    if (m_model->exeURL() != m_shownFor) {
        m_shownFor = m_model->exeURL();
        m_installedList->hide();
        if (m_choice->isVisible()) {
            m_choice->hide();
            m_model->keepUnpacked();
        }
    }
    syncPlan();
    syncInstall();
    // The button that started the install is disabled now; its key goes on to Stop, not to
    // wherever Qt would pass the focus on to.
    if (installStarts && focusHere)
        m_stopButton->setFocus(Qt::OtherFocusReason);

    // Only a name set from elsewhere (a pick or a drop) is written back; rewriting the field on
    // its own keystrokes would move the cursor.
    if (m_nameField->text() != m_model->appName())
        m_nameField->setText(m_model->appName());

    const std::optional<int> progress = m_model->packProgress();
    if (!progress) {
        m_progressDelay->stop();
        m_packButton->setProgress(std::nullopt);
    } else if (m_packButton->progress()) {
        m_packButton->setProgress(progress);
    } else if (!m_progressDelay->isActive()) {
        m_progressDelay->start();
    }
}

} // namespace tolvan
