#include "packpanel.h"

#include "dropzone.h"
#include "goldbutton.h"
#include "namefield.h"
#include "theme.h"

#include "app/packermodel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvan {

PackPanel::PackPanel(PackerModel* model, FilePicker* picker, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(theme::columnSpacing);

    m_dropZone = new DropZone(model, picker, this);
    column->addWidget(m_dropZone, 1);

    // What the pack will take, shown before packing and switchable: a program with its folder
    // or alone, and for a folder of several programs, which one.
    auto* planRow = new QHBoxLayout;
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
    m_folderBox = new QCheckBox(tr("With its folder"), this);
    m_folderBox->setAccessibleDescription(
        tr("Packs the folder the program lies in too, for programs that need the files "
           "beside them"));
    planRow->addWidget(m_folderBox);
    column->addLayout(planRow);
    m_planLabel->hide();
    m_programBox->hide();
    m_folderBox->hide();
    connect(m_folderBox, &QCheckBox::clicked, model,
        [model](bool checked) { model->setPackScope(checked ? PackScope::WithFolder : PackScope::ExeOnly); });
    connect(m_programBox, &QComboBox::activated, model,
        [this](int index) { m_model->setChosenProgram(m_programBox->itemText(index)); });
    model->setShowsPackPlan(true);

    m_nameField = new NameField(this);
    m_nameField->setPlaceholderText(tr("App Name"));
    m_nameField->setAccessibleName(tr("App Name"));
    // Without a description of its own the field offers its placeholder, which is its name again.
    m_nameField->setAccessibleDescription(tr("The packed app is saved on the Desktop under this name"));
    m_nameField->setText(model->appName());
    // Every keystroke is the name at once; nothing waits for Enter or for leaving the field.
    connect(m_nameField, &QLineEdit::textEdited, model, &PackerModel::setAppName);
    column->addWidget(m_nameField);

    m_packButton = new GoldButton(tr("Pack .exe → .app"), model, 0, this);
    m_packButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_packButton, &QAbstractButton::clicked, model, &PackerModel::pack);
    column->addWidget(m_packButton);

    setTabOrder(m_dropZone, m_programBox);
    setTabOrder(m_programBox, m_folderBox);
    setTabOrder(m_folderBox, m_nameField);
    setTabOrder(m_nameField, m_packButton);

    m_progressDelay = new QTimer(this);
    m_progressDelay->setSingleShot(true);
    m_progressDelay->setInterval(kProgressDelayMs);
    connect(m_progressDelay, &QTimer::timeout, this, [this] { m_packButton->setProgress(m_model->packProgress()); });

    connect(model, &PackerModel::changed, this, &PackPanel::sync);
}

void PackPanel::syncPlan()
{
    const std::optional<PackPlan>& plan = m_model->packPlan();
    const bool known = plan && !m_model->exeURL().isEmpty();
    QString text;
    if (known) {
        const std::optional<Failure> refused = m_model->refusalOf(*plan);
        text = refused ? refused->reason : plan->problem ? plan->problem->reason : plan->description();
    }
    if (m_planLabel->text() != text)
        m_planLabel->setText(text);
    m_planLabel->setVisible(known && !text.isEmpty());

    // A file chosen: it goes with its folder or alone, as the user likes.
    const bool file = known && !plan->chosenFolder && !plan->programPath.isEmpty();
    m_folderBox->setVisible(file);
    if (file && m_folderBox->isChecked() != plan->withFolder)
        m_folderBox->setChecked(plan->withFolder);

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

void PackPanel::sync()
{
    syncPlan();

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
