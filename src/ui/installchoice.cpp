#include "installchoice.h"

#include "theme.h"

#include "packermodel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tolvan {

namespace {

// Where a program lies and what it is started with, as Windows names it: "C:\Game\Game.exe
// --editor".
QString placeOf(const PrefixProgram& program)
{
    QString place = program.windowsPath;
    if (!program.arguments.isEmpty())
        place += QLatin1Char(' ') + program.arguments.join(QLatin1Char(' '));
    return place;
}

} // namespace

InstallChoice::InstallChoice(PackerModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_heading = new QLabel(this);
    m_heading->setWordWrap(true);
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setAccessibleName(tr("Programs installed"));
    column->addWidget(m_heading);
    m_rows = new QGridLayout;
    m_rows->setColumnStretch(2, 1);
    column->addLayout(m_rows);
    m_mainGroup = new QButtonGroup(this);
    m_mainGroup->setExclusive(true);
    connect(m_mainGroup, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on)
            followMain();
    });
    m_problem = new QLabel(this);
    m_problem->setWordWrap(true);
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setAccessibleName(tr("Why nothing was packed"));
    theme::setTextColour(m_problem, theme::warningText);
    m_problem->hide();
    column->addWidget(m_problem);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setAccessibleName(tr("Cancel"));
    m_cancel->setAccessibleDescription(
        tr("Packs nothing; the installed programs stay in their Wine prefix for tolvanpack programs and add"));
    m_pack = new QPushButton(tr("Pack"), this);
    m_pack->setAccessibleName(tr("Pack"));
    m_pack->setAccessibleDescription(tr("Packs an app for the main program and for each ticked one"));
    // Enter presses a focused button here as Space does, as in a dialog.
    m_cancel->setAutoDefault(true);
    m_pack->setAutoDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_pack);
    column->addLayout(buttons);
    connect(m_pack, &QPushButton::clicked, this, &InstallChoice::packChosen);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_model->keepUnpacked();
        hide();
        emit answered();
    });
    hide();
}

void InstallChoice::clearRows()
{
    for (QWidget* w : std::as_const(m_mains))
        delete w;
    for (QWidget* w : std::as_const(m_apps))
        delete w;
    for (QWidget* w : std::as_const(m_names))
        delete w;
    for (QWidget* w : std::as_const(m_places))
        delete w;
    m_mains.clear();
    m_apps.clear();
    m_names.clear();
    m_places.clear();
    m_nameEdited.clear();
}

void InstallChoice::present(const Installing::Choice& choice)
{
    clearRows();
    m_main = -1;
    m_choice = choice;
    m_problem->hide();
    m_heading->setText(tr("%1 installed these programs. The chosen one starts as %1.app; tick others for apps "
                          "of their own.")
                           .arg(choice.installName));
    QWidget* previous = nullptr;
    for (qsizetype i = 0; i < choice.items.size(); ++i) {
        const Installing::Choice::Item& item = choice.items.at(i);
        const int row = int(i) * 2;
        const bool packable = item.refusal.isEmpty();
        auto* main = new QRadioButton(item.program.name, this);
        main->setAccessibleName(tr("Main program: %1").arg(item.program.name));
        main->setAccessibleDescription(tr("The app named for the install starts %1").arg(item.program.name));
        main->setEnabled(packable);
        m_mainGroup->addButton(main, int(i));
        auto* app = new QCheckBox(tr("App of its own"), this);
        app->setAccessibleName(tr("An app for %1").arg(item.program.name));
        app->setAccessibleDescription(tr("Packs %1 as an app of its own, sharing the prefix").arg(item.program.name));
        app->setEnabled(packable);
        auto* name = new QLineEdit(item.appName, this);
        name->setAccessibleName(tr("App name for %1").arg(item.program.name));
        name->setAccessibleDescription(tr("The app is saved on the Desktop under this name"));
        auto* place = new QLabel(
            packable ? placeOf(item.program) : placeOf(item.program) + QStringLiteral(" — ") + item.refusal, this);
        place->setTextFormat(Qt::PlainText);
        place->setWordWrap(true);
        place->setAccessibleName(tr("Where %1 lies").arg(item.program.name));
        if (!packable)
            theme::setTextColour(place, theme::warningText);
        m_rows->addWidget(main, row, 0);
        m_rows->addWidget(app, row, 1);
        m_rows->addWidget(name, row, 2);
        m_rows->addWidget(place, row + 1, 0, 1, 3);
        const int index = int(i);
        connect(name, &QLineEdit::textEdited, this, [this, index] { m_nameEdited[index] = true; });
        connect(app, &QCheckBox::toggled, this, [this] { followMain(); });
        if (previous)
            setTabOrder(previous, main);
        setTabOrder(main, app);
        setTabOrder(app, name);
        previous = name;
        m_mains << main;
        m_apps << app;
        m_names << name;
        m_places << place;
        m_nameEdited << false;
    }
    if (previous) {
        setTabOrder(previous, m_cancel);
        setTabOrder(m_cancel, m_pack);
    }
    for (qsizetype i = 0; i < choice.items.size(); ++i) {
        if (choice.items.at(i).main)
            m_mains.at(i)->setChecked(true);
    }
    if (!m_mainGroup->checkedButton()) {
        for (QRadioButton* main : std::as_const(m_mains)) {
            if (main->isEnabled()) {
                main->setChecked(true);
                break;
            }
        }
    }
    followMain();
    show();
    if (QAbstractButton* main = m_mainGroup->checkedButton())
        main->setFocus(Qt::OtherFocusReason);
}

void InstallChoice::followMain()
{
    const int main = m_mainGroup->checkedId();
    // The program that was main had its box ticked for it; it goes back to no app of its own.
    if (m_main >= 0 && m_main != main && m_main < m_apps.size()) {
        const QSignalBlocker quiet(m_apps.at(m_main));
        m_apps.at(m_main)->setChecked(false);
    }
    m_main = main;
    for (qsizetype i = 0; i < m_mains.size(); ++i) {
        const bool isMain = i == main;
        const bool packable = m_choice.items.at(i).refusal.isEmpty();
        // The main program always gets the app; its box says so and cannot be unticked.
        {
            const QSignalBlocker quiet(m_apps.at(i));
            if (isMain)
                m_apps.at(i)->setChecked(true);
        }
        m_apps.at(i)->setEnabled(packable && !isMain);
        m_names.at(i)->setEnabled(packable && (isMain || m_apps.at(i)->isChecked()));
        // A name the user typed stays whichever program is main; the others follow the choice.
        if (!m_nameEdited.at(i)) {
            const QString name = installedAppName(m_choice.installName, m_choice.items.at(i).program, isMain);
            if (m_names.at(i)->text() != name)
                m_names.at(i)->setText(name);
        }
    }
}

void InstallChoice::packChosen()
{
    const int main = m_mainGroup->checkedId();
    if (main < 0) {
        m_problem->setText(tr("Choose the main program first."));
        m_problem->show();
        return;
    }
    QList<Installing::ChosenApp> apps { { m_choice.items.at(main).program, m_names.at(main)->text() } };
    for (qsizetype i = 0; i < m_apps.size(); ++i) {
        if (i != main && m_apps.at(i)->isChecked() && m_apps.at(i)->isEnabled())
            apps.append({ m_choice.items.at(i).program, m_names.at(i)->text() });
    }
    if (const Result<> packing = m_model->packChoice(apps); !packing) {
        m_problem->setText(tr("Nothing was packed: %1").arg(packing.error().reason));
        m_problem->show();
        return;
    }
    hide();
    emit answered();
}

} // namespace tolvan
