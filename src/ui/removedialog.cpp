#include "removedialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvan {

namespace {

// Paths are shown as they are: a name with a line break or markup must not reshape the dialog.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QChar(0x21B5)).replace(QLatin1Char('\r'), QChar(0x21B5));
    return text;
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

RemoveDialog::RemoveDialog(RemovalPlan plan, bool running, QWidget* parent)
    : QDialog(parent)
    , m_plan(std::move(plan))
{
    setWindowTitle(tr("Remove %1?").arg(oneLine(m_plan.name)));
    auto* layout = new QVBoxLayout(this);

    m_text
        = plainLabel(tr("%1 will be moved to the trash:\n%2").arg(oneLine(m_plan.name), oneLine(m_plan.bundle)), this);
    layout->addWidget(m_text);
    if (!m_plan.files.isEmpty())
        layout->addWidget(
            plainLabel(tr("Its logs, and the menu entry and icon TolvanPacker made for it, will be deleted."), this));

    m_prefixBox = new QCheckBox(this);
    m_kept = plainLabel(QString(), this);
    if (!m_plan.prefix.isEmpty()) {
        m_prefixBox->setText(
            tr("Also move its Wine prefix to the trash, with the programs, settings and saved games in it:\n%1")
                .arg(oneLine(m_plan.prefix)));
        m_kept->setText(tr("Unticked, the prefix is kept and a new pack under the same name uses it again."));
    } else {
        m_prefixBox->setText(tr("Also move its Wine prefix to the trash"));
        m_prefixBox->setEnabled(false);
        m_kept->setText(tr("Its Wine prefix is kept: %1.").arg(oneLine(m_plan.prefixKept)));
    }
    m_prefixBox->setAccessibleDescription(m_kept->text());
    layout->addWidget(m_prefixBox);
    layout->addWidget(m_kept);
    if (running) {
        // Its Wine would go on with files that are gone, and write a removed prefix anew.
        m_running = plainLabel(
            tr("%1 is still running: stop it first (More > Stop), or Cancel.").arg(oneLine(m_plan.name)), this);
        layout->addWidget(m_running);
    }

    auto* buttons = new QDialogButtonBox(this);
    m_remove = buttons->addButton(tr("Move to Trash"), QDialogButtonBox::AcceptRole);
    m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    m_remove->setAutoDefault(false);
    m_cancel->setDefault(true);
    m_remove->setAccessibleDescription(
        m_running ? m_text->text() + QLatin1Char('\n') + m_running->text() : m_text->text());
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_cancel->setFocus();
    fitToContent();
}

void RemoveDialog::fitToContent()
{
    // Wrapped labels let a dialog shrink to a narrow column in which the window manager cuts the
    // title short. Wide enough for the title and for a path on one line, where the screen has
    // room; the height then follows from the wrapped text.
    const QFontMetrics titleMetrics(QApplication::font("QMdiSubWindowTitleBar"));
    int wanted = std::max(titleMetrics.horizontalAdvance(windowTitle()) + 160, 480);
    wanted = std::max(wanted, fontMetrics().horizontalAdvance(oneLine(m_plan.bundle)) + 40);
    if (const QScreen* screen = this->screen())
        wanted = std::min(wanted, screen->availableGeometry().width() * 9 / 10);
    setMinimumWidth(wanted);
    adjustSize();
}

RemovalPlan RemoveDialog::plan() const
{
    RemovalPlan chosen = m_plan;
    if (!m_prefixBox->isChecked())
        chosen.prefix.clear();
    return chosen;
}

QString RemoveDialog::message() const
{
    return m_text->text() + QLatin1Char('\n') + m_prefixBox->text() + QLatin1Char('\n') + m_kept->text()
        + (m_running ? QLatin1Char('\n') + m_running->text() : QString());
}

} // namespace tolvan
