#include "packpanel.h"

#include "dropzone.h"
#include "goldbutton.h"
#include "theme.h"

#include "app/packermodel.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace tolvan {

namespace {

QString fieldStyleSheet()
{
    const auto css = [](const QColor& c) { return c.name(QColor::HexArgb); };
    // Padding is the inset less the 1-pixel outline, so the text sits 12 and 9 from the edge.
    return QStringLiteral("QLineEdit { background: %1; color: white; border: 1px solid %2; border-radius: %3px;"
                          " padding: %4px %5px; selection-background-color: %6; selection-color: black; }"
                          "QLineEdit:focus { border: 1px solid %7; }")
        .arg(css(theme::fieldBackground), css(theme::fieldOutline))
        .arg(int(theme::controlRadius))
        .arg(theme::buttonVerticalPadding - 1)
        .arg(12 - 1)
        .arg(css(theme::tabBorderSelected), css(theme::focusRing));
}

}  // namespace

PackPanel::PackPanel(PackerModel* model, FilePicker* picker, QWidget* parent) : QWidget(parent), m_model(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(theme::columnSpacing);

    m_dropZone = new DropZone(model, picker, this);
    column->addWidget(m_dropZone, 1);

    m_nameField = new QLineEdit(this);
    m_nameField->setPlaceholderText(tr("App Name"));
    m_nameField->setAccessibleName(tr("App Name"));
    m_nameField->setFont(theme::fieldFont());
    m_nameField->setStyleSheet(fieldStyleSheet());
    m_nameField->setFrame(false);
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

    connect(model, &PackerModel::changed, this, &PackPanel::sync);
}

void PackPanel::sync()
{
    // Only a name set from elsewhere (a pick or a drop) is written back; rewriting the field on
    // its own keystrokes would move the cursor.
    if (m_nameField->text() != m_model->appName())
        m_nameField->setText(m_model->appName());
}

}  // namespace tolvan
