// The Settings… action of a Library row: the dialog shows the app's current settings, puts a
// clear error beside a value that cannot be used (and keeps Save off), saves what was changed
// into the launcher, and its Default buttons lead back to the launcher the pack wrote.

#include "libraryfixture.h"

#include "settingsdialog.h"

#include "support/eventwait.h"
#include "support/realparts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

namespace tolvan::test {
namespace {

class SettingsDialogTest : public LibraryActions {
protected:
    SettingsDialog* open(const QString& app)
    {
        trigger(app, QStringLiteral("Settings…"));
        SettingsDialog* dialog = library()->settingsDialog();
        if (dialog) {
            EXPECT_TRUE(waitUntil([dialog] { return dialog->prefixRead(); }, 10000));
        }
        return dialog;
    }
    static QPlainTextEdit* text(const SettingsDialog::Field& field)
    {
        return qobject_cast<QPlainTextEdit*>(field.editor);
    }
};

TEST_F(SettingsDialogTest, ShowsChecksAndSavesTheSettingsAndLeadsBackToTheDefaults)
{
    const QString wine = writeRecordingWine(tree().base() + QStringLiteral("/wine"));
    const QString bundle = ourApp(QStringLiteral("Game"), wine, QStringLiteral("Game"));
    const QString launcher = bundle + QStringLiteral("/Contents/MacOS/launcher");
    const QByteArray packed = TestTree::readFile(launcher);
    showLibrary();

    QPointer<SettingsDialog> dialog = open(QStringLiteral("Game"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(text(dialog->arguments())->toPlainText(), QString());
    EXPECT_EQ(qobject_cast<QComboBox*>(dialog->wine().editor)->currentText(), wine);
    EXPECT_EQ(qobject_cast<QComboBox*>(dialog->windowsVersion().editor)->currentText(), QStringLiteral("win10"));
    EXPECT_FALSE(dialog->desktopBox()->isChecked());
    EXPECT_TRUE(dialog->outcome()->text().contains(QStringLiteral("first start")))
        << dialog->outcome()->text().toStdString();
    for (const SettingsDialog::Field* field : { &dialog->arguments(), &dialog->environment(), &dialog->dllOverrides(),
             &dialog->wine(), &dialog->windowsVersion(), &dialog->virtualDesktop() }) {
        EXPECT_FALSE(field->editor->accessibleName().isEmpty());
        EXPECT_TRUE(field->reset->accessibleName().endsWith(QStringLiteral("back to the default")));
        EXPECT_TRUE(field->error->isHidden());
    }

    // Values that cannot be used: an error beside each, told to a reader, and no Save.
    struct Bad {
        const SettingsDialog::Field& field;
        QString value;
        QString says;
    };
    const Bad bad[] = {
        { dialog->environment(), QStringLiteral("OK=1\nA B=1"), QStringLiteral("may hold only letters, digits") },
        { dialog->dllOverrides(), QStringLiteral("d3d9=n;$(reboot)"), QStringLiteral("has no \"=\"") },
        { dialog->wine(), tree().base() + QStringLiteral("/missing/wine"), QStringLiteral("there is no Wine") },
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.value.toStdString());
        if (auto* plain = qobject_cast<QPlainTextEdit*>(b.field.editor))
            plain->setPlainText(b.value);
        else if (auto* line = qobject_cast<QLineEdit*>(b.field.editor))
            line->setText(b.value);
        else
            qobject_cast<QComboBox*>(b.field.editor)->setCurrentText(b.value);
        EXPECT_FALSE(b.field.error->isHidden());
        EXPECT_TRUE(b.field.error->text().contains(b.says)) << b.field.error->text().toStdString();
        EXPECT_TRUE(b.field.editor->accessibleDescription().contains(b.says));
        EXPECT_FALSE(dialog->saveButton()->isEnabled());
        b.field.reset->click();
        EXPECT_TRUE(b.field.error->isHidden());
    }
    EXPECT_TRUE(dialog->saveButton()->isEnabled());
    EXPECT_EQ(TestTree::readFile(launcher), packed);

    text(dialog->arguments())->setPlainText(QStringLiteral("two words\n-dash\n$HOME"));
    text(dialog->environment())->setPlainText(QStringLiteral("FOO=bar baz\nEMPTY="));
    qobject_cast<QLineEdit*>(dialog->dllOverrides().editor)->setText(QStringLiteral("d3d9=n"));
    ASSERT_TRUE(dialog->saveButton()->isEnabled());
    dialog->saveButton()->click();
    ASSERT_TRUE(waitUntil([&dialog] { return dialog.isNull() || !dialog->isVisible(); }, 10000));
    EXPECT_EQ(model().status(), QStringLiteral("Changed the settings of Game"));
    const std::optional<LauncherValues> saved = parseLauncherScript(TestTree::readFile(launcher));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->settings.arguments,
        (QStringList { QStringLiteral("two words"), QStringLiteral("-dash"), QStringLiteral("$HOME") }));
    EXPECT_EQ(saved->settings.environment,
        (QList<EnvironmentVariable> {
            { QStringLiteral("FOO"), QStringLiteral("bar baz") }, { QStringLiteral("EMPTY"), QString() } }));
    EXPECT_EQ(saved->settings.dllOverrides, QStringLiteral("d3d9=n"));
    // Nothing of the prefix was asked for, so Wine was not run.
    EXPECT_TRUE(recordedArguments(wine).isEmpty());

    // Opened again, it shows what was saved; the Default buttons give the pack's launcher back.
    dialog = open(QStringLiteral("Game"));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(text(dialog->arguments())->toPlainText(), QStringLiteral("two words\n-dash\n$HOME"));
    EXPECT_EQ(text(dialog->environment())->toPlainText(), QStringLiteral("FOO=bar baz\nEMPTY="));
    dialog->arguments().reset->click();
    dialog->environment().reset->click();
    dialog->dllOverrides().reset->click();
    dialog->saveButton()->click();
    ASSERT_TRUE(waitUntil([&dialog] { return dialog.isNull() || !dialog->isVisible(); }, 10000));
    EXPECT_EQ(TestTree::readFile(launcher), packed);
}

TEST_F(SettingsDialogTest, ALauncherNotWrittenByTolvanPackerHasNoSettingsToOffer)
{
    appRunning(QStringLiteral("Tool"), "exec true\n");
    showLibrary();
    QMenu* menu = openMenuWithKey(QStringLiteral("Tool"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(action(menu, QStringLiteral("Settings…")), nullptr);
    EXPECT_NE(action(menu, QStringLiteral("Wine Settings")), nullptr);
    menu->close();
    // Asked all the same (its launcher changed under the menu), it says why there are none.
    library()->showSettings(library()->shownApps().first().toLocalFile());
    EXPECT_EQ(library()->settingsDialog(), nullptr);
    EXPECT_TRUE(model().status().startsWith(QStringLiteral("Could not change the settings of Tool: ")));
    EXPECT_TRUE(model().status().contains(QStringLiteral("not written by TolvanPacker")));
}

} // namespace
} // namespace tolvan::test
