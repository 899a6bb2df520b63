#include "addlauncherdialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvan {

AddLauncherDialog::AddLauncherDialog(const QString& appName, const QList<PrefixProgram>& programs,
    const QList<QStringList>& appsOf, const QStringList& suggestedNames, NameRefusal nameRefusal, QWidget* parent)
    : QDialog(parent)
    , m_list(programs)
    , m_appsOf(appsOf)
    , m_suggested(suggestedNames)
    , m_nameRefusal(std::move(nameRefusal))
{
    setWindowTitle(tr("Add Launcher"));
    auto* column = new QVBoxLayout(this);
    auto* intro = new QLabel(tr("A new app for a program in the Wine prefix of %1:").arg(appName), this);
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    column->addWidget(intro);
    auto* form = new QFormLayout;
    m_programs = new QComboBox(this);
    m_programs->setAccessibleName(tr("Program"));
    m_programs->setAccessibleDescription(tr("The program the new app starts; one that has an app already says so"));
    for (qsizetype i = 0; i < programs.size(); ++i) {
        const QStringList& apps = i < appsOf.size() ? appsOf.at(i) : QStringList();
        m_programs->addItem(apps.isEmpty()
                ? programs.at(i).name
                : tr("%1 (has an app: %2)").arg(programs.at(i).name, apps.join(QStringLiteral(", "))));
    }
    form->addRow(tr("&Program:"), m_programs);
    m_name = new QLineEdit(this);
    m_name->setAccessibleName(tr("App Name"));
    m_name->setAccessibleDescription(tr("The new app is saved on the Desktop under this name"));
    form->addRow(tr("&Name:"), m_name);
    column->addLayout(form);
    // Said where the name is typed, so that the next try is one keystroke away.
    m_nameProblem = new QLabel(this);
    m_nameProblem->setTextFormat(Qt::PlainText);
    m_nameProblem->setWordWrap(true);
    m_nameProblem->setAccessibleName(tr("Name problem"));
    m_nameProblem->hide();
    column->addWidget(m_nameProblem);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->button(QDialogButtonBox::Ok)->setText(tr("Add"));
    column->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &AddLauncherDialog::tryAccept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_name, &QLineEdit::textEdited, this, [this] {
        m_nameEdited = true;
        m_nameProblem->hide();
    });
    connect(m_programs, &QComboBox::currentIndexChanged, this, &AddLauncherDialog::followProgram);
    followProgram();
}

void AddLauncherDialog::followProgram()
{
    const int index = m_programs->currentIndex();
    if (index < 0 || m_nameEdited)
        return;
    m_name->setText(m_suggested.value(index));
    m_nameProblem->hide();
}

bool AddLauncherDialog::nameTaken()
{
    const std::optional<Failure> refused = m_nameRefusal ? m_nameRefusal(m_name->text()) : std::nullopt;
    if (!refused)
        return false;
    m_nameProblem->setText(refused->reason);
    m_nameProblem->setAccessibleDescription(refused->reason);
    m_nameProblem->show();
    m_name->setFocus();
    m_name->selectAll();
    return true;
}

void AddLauncherDialog::tryAccept()
{
    const int index = m_programs->currentIndex();
    if (index < 0 || m_name->text().trimmed().isEmpty() || nameTaken())
        return;
    const QStringList apps = index < m_appsOf.size() ? m_appsOf.at(index) : QStringList();
    if (apps.isEmpty()) {
        emit chosen(index, m_name->text());
        accept();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, tr("Add a second app?"),
        tr("%1 already has an app: %2. Add another one?").arg(m_list.at(index).name, apps.join(QStringLiteral(", "))),
        QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    QPushButton* add = box->addButton(tr("Add"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, add, index](QAbstractButton* clicked) {
        if (clicked != add)
            return;
        emit chosen(index, m_name->text());
        accept();
    });
    m_question = box;
    box->open();
}

} // namespace tolvan
