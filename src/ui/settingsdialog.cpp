#include "settingsdialog.h"

#include "theme.h"

#include "packermodel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tolvan {

namespace {

QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QChar(0x21B5)).replace(QLatin1Char('\r'), QChar(0x21B5));
    return text;
}

// One entry a line; the line feed after the last one is no empty entry.
QStringList linesOf(const QString& text)
{
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

QString argumentsText(const QStringList& words)
{
    return words.join(QLatin1Char('\n'));
}

QString environmentText(const QList<EnvironmentVariable>& variables)
{
    QStringList lines;
    for (const EnvironmentVariable& variable : variables)
        lines.append(variable.name + QLatin1Char('=') + variable.value);
    return lines.join(QLatin1Char('\n'));
}

// An error as every other message is written: with a capital first letter.
QString sentence(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

bool holdsLineBreak(const QStringList& values)
{
    for (const QString& value : values) {
        if (value.contains(QLatin1Char('\n')))
            return true;
    }
    return false;
}

QStringList valuesOf(const QList<EnvironmentVariable>& variables)
{
    QStringList values;
    for (const EnvironmentVariable& variable : variables)
        values.append(variable.value);
    return values;
}

} // namespace

SettingsDialog::SettingsDialog(PackerModel* model, QString bundlePath, AppSettings current, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
    , m_bundlePath(std::move(bundlePath))
    , m_current(std::move(current))
    , m_foundWine(model->findWine())
{
    const QString name = appNameOf(m_bundlePath);
    setWindowTitle(tr("Settings of %1").arg(oneLine(name)));
    setAccessibleName(windowTitle());
    setAccessibleDescription(tr("Every start of the app honours these: the Library, tolvanpack and its menu entry."));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(1, 360);
    layout->addLayout(grid);
    addLauncherFields();
    addPrefixFields();

    m_outcome = new QLabel(tr("Reading the Windows version and desktop from the prefix…"), this);
    m_outcome->setTextFormat(Qt::PlainText);
    m_outcome->setWordWrap(true);
    layout->addWidget(m_outcome);

    addButtons(layout);
    connectFields();

    check();
    m_arguments->setFocus();
    QPointer<SettingsDialog> self(this);
    model->loadAppSettings(m_bundlePath, [self](const Result<AppSettings>& read) {
        if (self)
            self->showPrefix(read);
    });
}

// The fields of what the launcher holds: arguments, environment, DLL overrides, Wine.
void SettingsDialog::addLauncherFields()
{
    // Placeholders are examples, never values: dimmer than any text that is one.
    QPalette examples = palette();
    QColor example = examples.color(QPalette::PlaceholderText);
    example.setAlphaF(0.45f);
    examples.setColor(QPalette::PlaceholderText, example);
    const LaunchSettings& launch = m_current.launcher.settings;

    m_arguments = new QPlainTextEdit(argumentsText(launch.arguments), this);
    m_arguments->setTabChangesFocus(true);
    m_arguments->setFixedHeight(70);
    m_arguments->setPlaceholderText(tr("e.g. -windowed"));
    addField(0, tr("&Arguments"), m_arguments, tr("The words the program is given, one a line."));
    m_environment = new QPlainTextEdit(environmentText(launch.environment), this);
    m_environment->setTabChangesFocus(true);
    m_environment->setFixedHeight(70);
    m_environment->setPlaceholderText(tr("e.g. DXVK_HUD=fps"));
    addField(1, tr("&Environment"), m_environment, tr("Variables for the program, NAME=VALUE, one a line."));
    // A value with a line break cannot be shown one a line; it stays as it is unless changed
    // with tolvanpack.
    if (holdsLineBreak(launch.arguments)) {
        m_arguments->setReadOnly(true);
        m_arguments->setAccessibleDescription(
            tr("An argument holds a line break: change them with tolvanpack settings."));
    }
    if (holdsLineBreak(valuesOf(launch.environment))) {
        m_environment->setReadOnly(true);
        m_environment->setAccessibleDescription(
            tr("A value holds a line break: change them with tolvanpack settings."));
    }
    m_arguments->setPalette(examples);
    m_environment->setPalette(examples);
    m_dllOverrides = new QLineEdit(launch.dllOverrides, this);
    m_dllOverrides->setPalette(examples);
    m_dllOverrides->setPlaceholderText(tr("e.g. d3d9=n;dinput8,xinput1_3=n,b"));
    addField(2, tr("&DLL overrides"), m_dllOverrides,
        tr("Wine's syntax, name[,name...]=n, b, n,b, b,n or nothing; added after the mode's own."));
    m_wine = new QComboBox(this);
    m_wine->setEditable(true);
    m_wine->addItems(m_model->allWines());
    m_wine->setCurrentText(m_current.launcher.winePath);
    addField(3, tr("&Wine"), m_wine, tr("The Wine executable that runs the app: any Wine that is found, or a path."));
}

// The fields of what the prefix holds, enabled once it has been read (see showPrefix()).
void SettingsDialog::addPrefixFields()
{
    m_windowsVersion = new QComboBox(this);
    // Empty until the prefix is read: a version shown before then would be a guess, and the list
    // is the one the app's Wine accepts, which only reading tells.
    m_windowsVersion->setPlaceholderText(tr("Reading…"));
    m_windowsVersion->setCurrentIndex(-1);
    m_windowsVersion->setEnabled(false);
    addField(4, tr("Windows &version"), m_windowsVersion, tr("Set in the app's Wine prefix with winecfg."));
    auto* desktop = new QWidget(this);
    auto* desktopRow = new QHBoxLayout(desktop);
    desktopRow->setContentsMargins(0, 0, 0, 0);
    m_desktopBox = new QCheckBox(tr("Vi&rtual desktop of"), desktop);
    m_desktopBox->setAccessibleName(tr("Virtual desktop"));
    m_desktopSize = new QLineEdit(QStringLiteral("1024x768"), desktop);
    m_desktopSize->setAccessibleName(tr("Virtual desktop size"));
    m_desktopSize->setAccessibleDescription(tr("Width x height in pixels, such as 1280x720."));
    desktopRow->addWidget(m_desktopBox);
    desktopRow->addWidget(m_desktopSize);
    desktop->setEnabled(false);
    addField(5, tr("Desktop"), desktop, tr("Runs the program inside a Wine desktop window of this size."));
}

void SettingsDialog::addButtons(QVBoxLayout* layout)
{
    auto* buttons = new QDialogButtonBox(this);
    m_save = buttons->addButton(tr("&Save"), QDialogButtonBox::AcceptRole);
    m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    m_save->setDefault(true);
    layout->addWidget(buttons);
    connect(m_save, &QPushButton::clicked, this, &SettingsDialog::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Every change is checked at once; each field's Reset gives it its default.
void SettingsDialog::connectFields()
{
    connect(m_arguments, &QPlainTextEdit::textChanged, this, &SettingsDialog::check);
    connect(m_environment, &QPlainTextEdit::textChanged, this, &SettingsDialog::check);
    connect(m_dllOverrides, &QLineEdit::textChanged, this, &SettingsDialog::check);
    connect(m_wine, &QComboBox::currentTextChanged, this, &SettingsDialog::check);
    connect(m_windowsVersion, &QComboBox::currentTextChanged, this, &SettingsDialog::check);
    connect(m_desktopBox, &QCheckBox::toggled, this, &SettingsDialog::check);
    connect(m_desktopSize, &QLineEdit::textChanged, this, &SettingsDialog::check);

    connect(arguments().reset, &QPushButton::clicked, this, [this] {
        m_arguments->setReadOnly(false);
        m_arguments->clear();
    });
    connect(environment().reset, &QPushButton::clicked, this, [this] {
        m_environment->setReadOnly(false);
        m_environment->clear();
    });
    connect(dllOverrides().reset, &QPushButton::clicked, m_dllOverrides, &QLineEdit::clear);
    connect(wine().reset, &QPushButton::clicked, this, [this] {
        // With no Wine found, the app's own is the best there is.
        m_wine->setCurrentText(m_foundWine ? *m_foundWine : m_current.launcher.winePath);
    });
    connect(windowsVersion().reset, &QPushButton::clicked, this,
        [this] { m_windowsVersion->setCurrentText(QString::fromLatin1(kDefaultWindowsVersion)); });
    connect(virtualDesktop().reset, &QPushButton::clicked, this, [this] { m_desktopBox->setChecked(false); });
    windowsVersion().reset->setEnabled(false);
    virtualDesktop().reset->setEnabled(false);
}

void SettingsDialog::addField(int index, const QString& label, QWidget* editor, const QString& help)
{
    auto* grid = static_cast<QGridLayout*>(static_cast<QVBoxLayout*>(layout())->itemAt(0)->layout());
    const int row = index * 3;
    auto* title = new QLabel(label, this);
    title->setBuddy(editor);
    QString plain = label;
    plain.remove(QLatin1Char('&'));
    if (editor->accessibleName().isEmpty())
        editor->setAccessibleName(plain);
    if (editor->accessibleDescription().isEmpty())
        editor->setAccessibleDescription(help);
    editor->setToolTip(help);
    auto* reset = new QPushButton(tr("Default"), this);
    reset->setAutoDefault(false);
    reset->setAccessibleName(tr("%1: back to the default").arg(plain));
    // The help is read on screen as well as by a reader.
    auto* helpLine = new QLabel(help, this);
    helpLine->setTextFormat(Qt::PlainText);
    helpLine->setWordWrap(true);
    helpLine->setFont(theme::captionFont());
    theme::setTextColour(helpLine, theme::secondaryText);
    auto* error = new QLabel(this);
    error->setTextFormat(Qt::PlainText);
    error->setWordWrap(true);
    error->setStyleSheet(QStringLiteral("color: #ff8a80;"));
    error->setAccessibleName(tr("%1: error").arg(plain));
    // A line is kept for the error whether or not there is one: the fields below, and Save, stay
    // where they are while a value is typed.
    error->setMinimumHeight(error->fontMetrics().height());
    QSizePolicy kept = error->sizePolicy();
    kept.setRetainSizeWhenHidden(true);
    error->setSizePolicy(kept);
    error->hide();
    grid->addWidget(title, row, 0);
    grid->addWidget(editor, row, 1);
    grid->addWidget(reset, row, 2);
    grid->addWidget(helpLine, row + 1, 1, 1, 2);
    grid->addWidget(error, row + 2, 1, 1, 2);
    m_fields[index] = Field { editor, reset, error };
}

void SettingsDialog::showPrefix(const Result<AppSettings>& read)
{
    m_prefixRead = true;
    if (!read) {
        m_outcome->setText(tr("The prefix could not be read: %1").arg(read.error().reason));
        return;
    }
    m_current.prefix = read->prefix;
    const PrefixSettings& prefix = m_current.prefix;
    const QString version = prefix.ready && !prefix.windowsVersion.isEmpty()
        ? prefix.windowsVersion
        : QString::fromLatin1(kDefaultWindowsVersion);
    QStringList versions = prefix.windowsVersions.isEmpty() ? knownWindowsVersions() : prefix.windowsVersions;
    // What the prefix has is shown even where this Wine would not set it.
    if (!versions.contains(version))
        versions.append(version);
    {
        const QSignalBlocker quiet(m_windowsVersion);
        m_windowsVersion->clear();
        m_windowsVersion->addItems(versions);
    }
    m_windowsVersion->setCurrentText(version);
    m_windowsVersion->setEnabled(true);
    if (prefix.virtualDesktop)
        m_desktopSize->setText(virtualDesktopText(prefix.virtualDesktop));
    m_desktopBox->setChecked(prefix.virtualDesktop.has_value());
    virtualDesktop().editor->setEnabled(true);
    windowsVersion().reset->setEnabled(true);
    virtualDesktop().reset->setEnabled(true);
    QString said;
    if (!prefix.ready)
        said = tr("The prefix is set up at the app's first start; until then it has Wine's default, %1.")
                   .arg(QLatin1String(kDefaultWindowsVersion));
    else
        said = tr("The prefix says: %1.")
                   .arg(prefix.windowsDescription.isEmpty() ? tr("no Windows version") : prefix.windowsDescription);
    m_outcome->setText(said);
    m_windowsVersion->setAccessibleDescription(tr("Set in the app's Wine prefix with winecfg. ") + said);
    check();
}

Result<SettingsChange> SettingsDialog::change() const
{
    clearErrors();
    SettingsChange change;
    std::optional<Failure> first;
    changeOfLauncher(change, first);
    changeOfPrefix(change, first);
    if (first)
        return failure(*first);
    return change;
}

void SettingsDialog::clearErrors() const
{
    for (const Field& field : m_fields) {
        field.error->hide();
        field.error->clear();
        if (!field.editor->toolTip().isEmpty() && field.editor != m_arguments && field.editor != m_environment)
            field.editor->setAccessibleDescription(field.editor->toolTip());
    }
}

void SettingsDialog::showError(const Field& field, const Failure& why, std::optional<Failure>& first) const
{
    const QString said = sentence(why.reason);
    field.error->setText(said);
    field.error->show();
    field.editor->setAccessibleDescription(field.editor->toolTip() + QLatin1Char(' ') + said);
    if (!first)
        first = why;
}

void SettingsDialog::changeOfLauncher(SettingsChange& change, std::optional<Failure>& first) const
{
    const LaunchSettings& launch = m_current.launcher.settings;
    if (!m_arguments->isReadOnly() && m_arguments->toPlainText() != argumentsText(launch.arguments)) {
        const QStringList words = linesOf(m_arguments->toPlainText());
        for (const QString& word : words) {
            if (Result<> checked = checkArgument(word); !checked) {
                showError(arguments(), checked.error(), first);
                break;
            }
        }
        change.arguments = words;
    }
    if (!m_environment->isReadOnly() && m_environment->toPlainText() != environmentText(launch.environment)) {
        QList<EnvironmentVariable> variables;
        for (const QString& line : linesOf(m_environment->toPlainText())) {
            Result<EnvironmentVariable> variable = parseVariable(line);
            if (variable && m_current.launcher.changesFolder()) {
                if (Result<> checked = checkVariableNameInFolder(variable->name); !checked)
                    variable = failure(checked.error());
            }
            if (!variable) {
                showError(environment(), variable.error(), first);
                break;
            }
            variables.append(*variable);
        }
        change.environment = variables;
    }
    if (m_dllOverrides->text() != launch.dllOverrides) {
        if (Result<> checked = checkDllOverrides(m_dllOverrides->text()); !checked)
            showError(dllOverrides(), checked.error(), first);
        change.dllOverrides = m_dllOverrides->text();
    }
    const QString wine = m_wine->currentText();
    if (wine != m_current.launcher.winePath) {
        if (Result<> checked = checkWinePath(wine); !checked)
            showError(this->wine(), checked.error(), first);
        change.wine = m_foundWine && wine == *m_foundWine ? QString() : wine;
    }
}

void SettingsDialog::changeOfPrefix(SettingsChange& change, std::optional<Failure>& first) const
{
    if (!m_prefixRead || !m_windowsVersion->isEnabled())
        return;
    const PrefixSettings& prefix = m_current.prefix;
    const QString shown = prefix.ready && !prefix.windowsVersion.isEmpty()
        ? prefix.windowsVersion
        : QString::fromLatin1(kDefaultWindowsVersion);
    if (m_windowsVersion->currentText() != shown)
        change.windowsVersion = m_windowsVersion->currentText();
    std::optional<QSize> desktop;
    if (m_desktopBox->isChecked()) {
        const Result<std::optional<QSize>> size = parseVirtualDesktop(m_desktopSize->text());
        if (!size)
            showError(virtualDesktop(), size.error(), first);
        else
            desktop = *size;
    }
    if (desktop != prefix.virtualDesktop)
        change.virtualDesktop = desktop;
}

void SettingsDialog::check()
{
    m_save->setEnabled(!m_saving && change().has_value());
}

void SettingsDialog::save()
{
    const Result<SettingsChange> asked = change();
    if (!asked || m_saving)
        return;
    m_saving = true;
    m_save->setEnabled(false);
    m_outcome->setText(tr("Saving…"));
    QPointer<SettingsDialog> self(this);
    m_model->changeSettings(m_bundlePath, *asked, [self](const Result<LauncherValues>& changed) {
        if (!self)
            return;
        self->m_saving = false;
        if (changed) {
            self->accept();
            return;
        }
        self->m_outcome->setText(tr("Not saved: %1").arg(changed.error().reason));
        self->m_outcome->setAccessibleDescription(self->m_outcome->text());
        self->check();
    });
}

} // namespace tolvan
