// The window's side of a program that cannot start under real Wine: what it lacks is shown under
// the choice before packing, the row and the status line say it after a failed start in either
// mode, the log keeps the explanation, and the Library's Check opens a dialog that lists it.
#include "libraryfixture.h"

#include "checkdialog.h"
#include "packpanel.h"
#include "theme.h"

#include "support/eventwait.h"
#include "support/failingprograms.h"
#include "support/realparts.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

namespace tolvan::test {
namespace {

class FailedStartWindow : public LibraryActions {
protected:
    static void SetUpTestSuite()
    {
        if (!haveMingw())
            return;
        s_programs = new QTemporaryDir;
        // No .NET program is needed here; mcs is the slowest of the compilers.
        s_error = buildFailingPrograms(s_programs->path(), false);
    }
    static void TearDownTestSuite()
    {
        delete s_programs;
        s_programs = nullptr;
    }
    void SetUp() override
    {
        LibraryActions::SetUp();
        if (!haveMingw())
            GTEST_SKIP() << "MinGW is not installed";
        if (realWine().isEmpty())
            GTEST_SKIP() << "wine64 is not installed";
        ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString();
    }
    static QString program(const QString& name)
    {
        return s_programs->path() + QLatin1Char('/') + name + QLatin1Char('/') + name + QStringLiteral(".exe");
    }

    static inline QTemporaryDir* s_programs = nullptr;
    static inline QString s_error;
};

TEST_F(FailedStartWindow, WhatAProgramLacksIsShownUnderTheChoiceBeforePacking)
{
    // The check needs Wine's own DLL folder to know what Wine has; the wrapper leads to it.
    writeWineWrapper(tree().home() + QStringLiteral("/Library/Application Support/Highball/engines/w/engine/bin/wine"));
    model().setMode(Tab::Classic);
    QLabel* warnings = view().packPanel()->warningsLabel();
    struct Case {
        const char* program;
        const char* shown; // empty: nothing is shown
    };
    const Case cases[] = {
        { "Miss", "nosuch.dll is missing (needed by Miss.exe)" },
        { "Trans", "b.dll is missing (needed by a.dll)" },
        { "Rt", "" },
        { "Lacks", "PhysXLoader64.dll" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        model().setExeURL(QUrl::fromLocalFile(program(QString::fromLatin1(c.program))));
        const QString shown = QString::fromUtf8(c.shown);
        if (shown.isEmpty()) {
            // The plan's job ends with nothing to say: the label of the choice before is gone.
            QTest::qWait(1500);
            EXPECT_TRUE(warnings->isHidden()) << warnings->text().toStdString();
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return warnings->isVisible() && warnings->text().contains(shown); }, 30000))
            << warnings->text().toStdString();
        // Warned, not refused: the program may still be packed.
        EXPECT_TRUE(view().packPanel()->isEnabled());
        EXPECT_TRUE(warnings->wordWrap());
        EXPECT_EQ(warnings->palette().color(QPalette::WindowText), theme::warningText);
        EXPECT_FALSE(warnings->accessibleName().isEmpty());
    }
}

TEST_F(FailedStartWindow, AFailedStartSaysWhyInTheRowTheStatusTheLogAndTheCheck)
{
    const HeadlessWine headless;
    const QString wine = writeWineWrapper(
        tree().home() + QStringLiteral("/Library/Application Support/Highball/engines/w/engine/bin/wine"));

    // One prefix for both modes: making a prefix is what takes Wine's time.
    const QString prefix = prefixes() + QStringLiteral("/Miss");
    QDir().mkpath(prefix);
    struct Case {
        QString name;
        Mode mode;
    };
    const Case cases[] = {
        { QStringLiteral("Miss"), Mode::Classic },
        { QStringLiteral("Miss Metal"), Mode::Dx12Metal },
    };
    for (const Case& c : cases) {
        const QString bundle = packedApp(c.name + QStringLiteral(".app"));
        const QString exe = bundle + QStringLiteral("/Contents/Resources/Miss.exe");
        ASSERT_TRUE(QFile::copy(program(QStringLiteral("Miss")), exe));
        TestTree::writeFile(
            bundle + QStringLiteral("/Contents/MacOS/launcher"), launcherScript(prefix, wine, exe, c.mode), 0755);
    }
    showLibrary();
    const QString logs = tree().home() + QStringLiteral("/Library/Application Support/TolvanPacker/logs/");
    const QString why = QStringLiteral("nosuch.dll is missing (needed by Miss.exe)");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        list()->setFocus(Qt::TabFocusReason);
        list()->setCurrentIndex(indexOf(c.name));
        QTest::keyClick(list(), Qt::Key_Space);
        const auto said = [&] { return LibraryDelegate::runStateText(indexOf(c.name)); };
        ASSERT_TRUE(waitUntil([&] { return said().startsWith(QStringLiteral("Can't start")); }, 5 * 60 * 1000))
            << said().toStdString() << "\n"
            << TestTree::readFile(logs + c.name + QStringLiteral(".log")).right(2000).toStdString();
        EXPECT_EQ(said(), QStringLiteral("Can't start: ") + why);
        EXPECT_TRUE(LibraryDelegate::runWentWrong(indexOf(c.name)));
        EXPECT_EQ(rowIface(c.name)->text(QAccessible::Description), said());
        EXPECT_EQ(model().status(), c.name + QStringLiteral(" can't start: ") + why);

        const QString log
            = QString::fromUtf8(TestTree::readFile(logs + c.name + QStringLiteral(".log"))).remove(QLatin1Char('\r'));
        const qsizetype explained
            = log.indexOf(QStringLiteral("---- TolvanPacker: why ") + c.name + QStringLiteral(" did not start"));
        ASSERT_GE(explained, 0) << log.right(1500).toStdString();
        EXPECT_TRUE(log.indexOf(why, explained) > explained) << log.mid(explained).toStdString();
    }

    // Check, from the row's menu: the dialog says "Checking…" and then what the check found.
    trigger(QStringLiteral("Miss"), QStringLiteral("Check"));
    CheckDialog* dialog = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<CheckDialog*>(top); found && found->isVisible())
            dialog = found;
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitUntil([&] { return dialog->text()->toPlainText().startsWith(why); }, 30000))
        << dialog->text()->toPlainText().toStdString();
    ASSERT_TRUE(dialog->copyButton()->isEnabled());
    dialog->copyButton()->click();
    // Pasted into a report, the text names the app it is about.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Miss: ") + dialog->text()->toPlainText());
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());

    stopRealWine(prefix);
}

} // namespace
} // namespace tolvan::test
