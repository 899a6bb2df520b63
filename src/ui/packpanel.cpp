#include "packpanel.h"

#include "dropzone.h"
#include "goldbutton.h"
#include "namefield.h"
#include "theme.h"

#include "app/packermodel.h"

#include <QTimer>
#include <QVBoxLayout>

namespace tolvan {

PackPanel::PackPanel(PackerModel* model, FilePicker* picker, QWidget* parent) : QWidget(parent), m_model(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(theme::columnSpacing);

    m_dropZone = new DropZone(model, picker, this);
    column->addWidget(m_dropZone, 1);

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

    setTabOrder(m_dropZone, m_nameField);
    setTabOrder(m_nameField, m_packButton);

    m_progressDelay = new QTimer(this);
    m_progressDelay->setSingleShot(true);
    m_progressDelay->setInterval(kProgressDelayMs);
    connect(m_progressDelay, &QTimer::timeout, this, [this] { m_packButton->setProgress(m_model->packProgress()); });

    connect(model, &PackerModel::changed, this, &PackPanel::sync);
}

void PackPanel::sync()
{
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

}  // namespace tolvan
