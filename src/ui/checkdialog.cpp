#include "checkdialog.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvan {

CheckDialog::CheckDialog(const QString& appName, QWidget* parent)
    : QDialog(parent)
    , m_appName(appName)
{
    setWindowTitle(tr("Check of %1").arg(appName));
    auto* column = new QVBoxLayout(this);
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setAccessibleName(tr("What the check found"));
    m_text->setPlainText(tr("Checking…"));
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    column->addWidget(m_text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    m_copy = buttons->addButton(tr("&Copy"), QDialogButtonBox::ActionRole);
    m_copy->setAccessibleDescription(tr("Copies what the check found"));
    m_copy->setEnabled(false);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_copy, &QPushButton::clicked, this, [this] {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(m_appName + QStringLiteral(": ") + m_text->toPlainText());
    });
    resize(560, 240);
}

void CheckDialog::setFindings(const QStringList& lines)
{
    m_text->setPlainText(lines.join(QLatin1Char('\n')));
    m_copy->setEnabled(true);
}

void CheckDialog::setFailure(const QString& reason)
{
    m_text->setPlainText(tr("Could not check %1: %2").arg(m_appName, reason));
    m_copy->setEnabled(true);
}

} // namespace tolvan
