// The Settings… action of a Library row: the dialog shows the app's current settings, puts a
// clear error beside a value that cannot be used (and keeps Save off), saves what was changed
// into the launcher, and its Default buttons lead back to the launcher the pack wrote.

#include "libraryfixture.h"

#include "settingsdialog.h"

#include "base/processrunner.h"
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
        EXPECT_TRUE(b.field.error->text().contains(b.says, Qt::CaseInsensitive)) << b.field.error->text().toStdString();
        EXPECT_TRUE(b.field.error->text().at(0).isUpper()) << b.field.error->text().toStdString();
        EXPECT_TRUE(b.field.editor->accessibleDescription().contains(b.says, Qt::CaseInsensitive));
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
    // Nothing of the prefix was asked for, so Wine was asked nothing but its version.
    const QStringList asked = recordedArguments(wine);
    EXPECT_TRUE(asked.isEmpty() || asked == QStringList { QStringLiteral("--version") })
        << asked.join(' ').toStdString();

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

// While the prefix is read the version box shows no guess; then it offers only the versions the
// app's Wine takes. Help is on screen, and an error takes a line kept for it, so nothing moves.
// Background work on threads of its own, as in the program, so the dialog is seen while it reads.
class SettingsDialogReading : public SettingsDialogTest {
protected:
    void adjustServices(Services& services) override
    {
        SettingsDialogTest::adjustServices(services);
        services.startInBackground = {}; // the model's own jobs
    }
};

TEST_F(SettingsDialogReading, OffersWhatTheWineTakesAndKeepsItsLayoutWhileTyping)
{
    struct WineCase {
        const char* says;
        bool offersWin11;
    };
    const WineCase wines[] = { { "wine-8.0 (Debian 8.0~repack-4)", false }, { "wine-9.0", true },
        { "wine-10.2 (Staging)", true }, { "not a version", true } };
    for (const WineCase& w : wines) {
        SCOPED_TRACE(w.says);
        const QString wine = TestTree::writeFile(tree().base() + QStringLiteral("/wine"),
            QByteArray("#!/bin/bash\n[ \"$1\" = --version ] && sleep 0.5 && echo '") + w.says + "'\n", 0755);
        ourApp(QStringLiteral("Game"), wine, QStringLiteral("Game"));
        showLibrary();
        trigger(QStringLiteral("Game"), QStringLiteral("Settings…"));
        QPointer<SettingsDialog> dialog = library()->settingsDialog();
        ASSERT_TRUE(dialog);
        auto* versions = qobject_cast<QComboBox*>(dialog->windowsVersion().editor);
        ASSERT_FALSE(dialog->prefixRead());
        EXPECT_EQ(versions->currentText(), QString());
        EXPECT_EQ(versions->placeholderText(), QStringLiteral("Reading…"));
        EXPECT_FALSE(versions->isEnabled());
        ASSERT_TRUE(waitUntil([&dialog] { return dialog->prefixRead(); }, 10000));
        QStringList offered;
        for (int i = 0; i < versions->count(); ++i)
            offered << versions->itemText(i);
        EXPECT_EQ(offered.contains(QStringLiteral("win11")), w.offersWin11) << offered.join(' ').toStdString();
        EXPECT_TRUE(offered.contains(QStringLiteral("win10")));
        EXPECT_EQ(versions->currentText(), QStringLiteral("win10"));

        // Help lines are on screen; placeholders read as examples.
        for (const SettingsDialog::Field* field : { &dialog->arguments(), &dialog->environment(),
                 &dialog->dllOverrides(), &dialog->wine(), &dialog->windowsVersion(), &dialog->virtualDesktop() }) {
            bool shown = false;
            for (const QLabel* label : dialog->findChildren<QLabel*>())
                shown = shown || (label->isVisible() && label->text() == field->editor->toolTip());
            EXPECT_TRUE(shown) << field->editor->toolTip().toStdString();
        }
        for (const QString& placeholder :
            { text(dialog->arguments())->placeholderText(), text(dialog->environment())->placeholderText(),
                qobject_cast<QLineEdit*>(dialog->dllOverrides().editor)->placeholderText() })
            EXPECT_TRUE(placeholder.startsWith(QStringLiteral("e.g. "))) << placeholder.toStdString();

        // An error comes and goes without moving anything.
        QCoreApplication::processEvents();
        const QRect save = dialog->saveButton()->geometry();
        const QSize size = dialog->size();
        const QRect environment = dialog->environment().editor->geometry();
        text(dialog->arguments())->setPlainText(QStringLiteral("ok"));
        text(dialog->environment())->setPlainText(QStringLiteral("A B=1"));
        QCoreApplication::processEvents();
        EXPECT_FALSE(dialog->environment().error->isHidden());
        EXPECT_EQ(dialog->saveButton()->geometry(), save);
        EXPECT_EQ(dialog->size(), size);
        EXPECT_EQ(dialog->environment().editor->geometry(), environment);
        // The error line lies between the box and the next field, touching neither.
        EXPECT_GE(dialog->environment().error->geometry().top(), environment.bottom());
        EXPECT_LE(dialog->environment().error->geometry().bottom(), dialog->dllOverrides().editor->geometry().top());
        dialog->reject();
        ASSERT_TRUE(waitUntil([&dialog] { return dialog.isNull(); }, 5000));
    }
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
