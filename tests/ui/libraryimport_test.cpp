// Importing an app in the window: the Import… button and a file dropped on the Library card, the
// question when its name is in use, the progress and its Stop, and a file that cannot be read.
#include "libraryfixture.h"

#include "core/apptransfer.h"
#include "support/eventwait.h"

#include <QAccessible>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QInputDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>

#include <deque>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// Takes an import from its start to the state it leaves in the panel, on the Desktop and among the
// prefixes. Jobs meant for the background go into the queue m_jobs and run only when a test calls
// runJobs, so a test can look at the progress or press Stop while an import is still pending. A
// test exports a real app, shows the Library, starts the import by call or by drop, and then lets
// finishImport drain the queue and wait for the panel to be done.
class LibraryImport : public LibraryActions {
protected:
    // Background jobs wait until the test runs them, so that Stop can come first.
    void adjustServices(Services& services) override
    {
        LibraryActions::adjustServices(services);
        // The lambda holds its own reference to the queue, so a copy of the services that outlives
        // the fixture still has somewhere to put a job.
        services.startInBackground = [jobs = m_jobs](std::function<void()> job) { jobs->push_back(std::move(job)); };
    }
    void runJobs()
    {
        while (!m_jobs->empty()) {
            // Taken off the queue before it runs, so a job may queue another; the loop looks again
            // and runs that one too.
            std::function<void()> job = std::move(m_jobs->front());
            m_jobs->pop_front();
            job();
        }
    }
    void finishImport()
    {
        runJobs();
        // An empty queue is not taken as the end: the panel itself must say so. A timeout here
        // ends only this helper, and the calling test goes on to its own checks.
        ASSERT_TRUE(waitUntil([this] { return !library()->isImporting(); }, 20000));
    }

    // Game on the Desktop with a prefix of its own, exported to a file outside the home.
    QString exportedGame()
    {
        const QString wine
            = TestTree::writeFile(tree().base() + QStringLiteral("/wine/bin/wine"), "#!/bin/sh\necho wine-9.9\n", 0755);
        m_bundle = ourApp(QStringLiteral("Game"), wine, QStringLiteral("Game"));
        m_prefix = prefixes() + QStringLiteral("/Game");
        TestTree::writeFile(m_prefix + QStringLiteral("/system.reg"), "WINE REGISTRY Version 2\n#arch=win64\n");
        // The size is what the tests compare later: 200000 bytes must be found again under the
        // prefix of the imported app.
        TestTree::writeFile(m_prefix + QStringLiteral("/drive_c/Game/save.dat"), QByteArray(200000, 's'));
        ExportRequest request;
        request.bundlePath = m_bundle;
        request.outputFile = tree().base() + QStringLiteral("/Game.tolvanapp");
        const Result<Exported> exported = exportApp(model().services().paths, request);
        // EXPECT, since an ASSERT cannot be used in a function that returns a value. The error is
        // read only when there is one.
        EXPECT_TRUE(exported) << (exported ? std::string() : exported.error().reason.toStdString());
        return request.outputFile;
    }
    QStringList names(const QString& folder) const
    {
        // Hidden and System are included so that leftovers such as dot files and broken links
        // count too.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    std::shared_ptr<std::deque<std::function<void()>>> m_jobs = std::make_shared<std::deque<std::function<void()>>>();
    QString m_bundle;
    QString m_prefix;
};

} // namespace

TEST_F(LibraryImport, ANameInUseIsAskedForAndTheAppArrivesUnderTheNewOne)
{
    const QString file = exportedGame();
    showLibrary();
    QSignalSpy ended(library(), &LibraryPanel::importEnded);
    library()->importFile(file);
    QInputDialog* ask = library()->importNameDialog();
    ASSERT_NE(ask, nullptr);
    EXPECT_TRUE(ask->labelText().contains(QStringLiteral("Game"))) << ask->labelText().toStdString();
    EXPECT_EQ(ask->textValue(), QStringLiteral("Game 2"));
    EXPECT_EQ(library()->importProgress(), nullptr);
    ask->setTextValue(QStringLiteral("Game 2"));
    ask->accept();
    ASSERT_TRUE(waitUntil([this] { return library()->importProgress() != nullptr; }, 5000));
    EXPECT_FALSE(library()->importButton()->isEnabled());
    finishImport();

    ASSERT_EQ(ended.size(), 1);
    EXPECT_TRUE(ended.at(0).at(0).toBool()) << ended.at(0).at(1).toString().toStdString();
    EXPECT_TRUE(library()->importButton()->isEnabled());
    EXPECT_TRUE(waitUntil([this] { return library()->importProgress() == nullptr; }, 5000));
    EXPECT_EQ(library()->importMessage(), nullptr); // nothing to tell
    const QString imported = desktop() + QStringLiteral("/Game 2.app");
    EXPECT_TRUE(library()->shownApps().contains(QUrl::fromLocalFile(imported)));
    EXPECT_TRUE(indexOf(QStringLiteral("Game 2")).isValid());
    EXPECT_EQ(TestTree::readFile(prefixes() + QStringLiteral("/Game 2/drive_c/Game/save.dat")).size(), 200000);
    // The app that had the name is as it was.
    EXPECT_TRUE(QFileInfo(m_bundle + QStringLiteral("/Contents/MacOS/launcher")).isFile());
    EXPECT_EQ(TestTree::readFile(m_prefix + QStringLiteral("/drive_c/Game/save.dat")).size(), 200000);
}

// An app that arrives without what it needs here is imported, and the user is told so at once,
// not when it will not start.
TEST_F(LibraryImport, WhatAnImportedAppLacksHereIsShown)
{
    const QString file = exportedGame();
    QDir(m_bundle).removeRecursively();
    QDir(m_prefix).removeRecursively();
    QDir(tree().base() + QStringLiteral("/wine")).removeRecursively(); // the exporting machine's Wine
    showLibrary();
    QSignalSpy ended(library(), &LibraryPanel::importEnded);
    library()->importFile(file);
    EXPECT_EQ(library()->importNameDialog(), nullptr);
    finishImport();
    ASSERT_EQ(ended.size(), 1);
    EXPECT_TRUE(ended.at(0).at(0).toBool());
    EXPECT_TRUE(indexOf(QStringLiteral("Game")).isValid());
    QMessageBox* told = library()->importMessage();
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->icon(), QMessageBox::Information);
    EXPECT_TRUE(told->text().contains(QStringLiteral("needs a Wine"))) << told->text().toStdString();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(told);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Imported, with a note"));
}

TEST_F(LibraryImport, CancelOrStopLeavesEverythingAsItWas)
{
    const QString file = exportedGame();
    showLibrary();
    QSignalSpy ended(library(), &LibraryPanel::importEnded);

    // Cancel at the name question: nothing starts.
    library()->importFile(file);
    ASSERT_NE(library()->importNameDialog(), nullptr);
    library()->importNameDialog()->reject();
    ASSERT_TRUE(waitUntil([this] { return library()->importNameDialog() == nullptr; }, 5000));
    // Would run anything the cancelled import had queued, so that a wrong start shows in the
    // checks below.
    runJobs();
    EXPECT_FALSE(library()->isImporting());
    EXPECT_EQ(library()->importProgress(), nullptr);

    // Stop while it imports, dropped on the card this time, after the app it came from is gone.
    QDir(m_bundle).removeRecursively();
    // With bundle and prefix both gone the name Game is free, so the drop below goes straight to
    // the progress without a question.
    QDir(m_prefix).removeRecursively();
    library()->rescan();
    const QStringList desktopEmpty = names(desktop());
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(file) });
    // Both events point at data without owning it, so it has to outlive them.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(library(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(library(), &drop);
    ASSERT_NE(library()->importProgress(), nullptr);
    EXPECT_EQ(library()->importNameDialog(), nullptr);
    QPushButton* stop = nullptr;
    for (QPushButton* button : library()->importProgress()->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Stop"))
            stop = button;
    ASSERT_NE(stop, nullptr);
    // Pressed while the job still waits in the queue: it runs in finishImport with the stop
    // already asked for.
    stop->click();
    finishImport();
    // The spy has listened since before the name question, so a count of one also shows that
    // Cancel there announced nothing.
    ASSERT_EQ(ended.size(), 1);
    EXPECT_FALSE(ended.at(0).at(0).toBool());
    EXPECT_TRUE(ended.at(0).at(1).toString().isEmpty()); // stopped: no failure to tell
    EXPECT_EQ(library()->importMessage(), nullptr);
    EXPECT_EQ(names(desktop()), desktopEmpty);
    EXPECT_TRUE(names(prefixes()).isEmpty()) << names(prefixes()).join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(indexOf(QStringLiteral("Game")).isValid());
}

// Closing the window while an import runs asks; "Keep importing" is the default and changes
// nothing; "Stop the import and quit" stops it, and the window closes once it has left nothing.
TEST_F(LibraryImport, ClosingDuringAnImportAsks)
{
    const QString file = exportedGame();
    QDir(m_bundle).removeRecursively();
    QDir(m_prefix).removeRecursively();
    showLibrary();
    const QStringList desktopBefore = names(desktop());
    library()->importFile(file);
    ASSERT_TRUE(library()->isImporting());
    auto button = [](QMessageBox* box, const QString& text) -> QAbstractButton* {
        for (QAbstractButton* each : box->buttons())
            if (each->text() == text)
                return each;
        return nullptr;
    };

    view().close();
    QPointer<QMessageBox> asked = view().closeDialog();
    ASSERT_TRUE(asked);
    EXPECT_TRUE(view().isVisible());
    QAbstractButton* keep = button(asked, QStringLiteral("Keep importing"));
    ASSERT_NE(keep, nullptr);
    ASSERT_NE(button(asked, QStringLiteral("Stop the import and quit")), nullptr);
    EXPECT_EQ(asked->defaultButton(), keep);
    keep->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(view().isVisible());
    EXPECT_TRUE(library()->isImporting());

    view().close();
    asked = view().closeDialog();
    ASSERT_TRUE(asked);
    button(asked, QStringLiteral("Stop the import and quit"))->click();
    EXPECT_TRUE(view().isVisible()); // not before the import has ended
    finishImport();
    ASSERT_TRUE(waitUntil([&] { return !view().isVisible(); }, 20000));
    EXPECT_EQ(names(desktop()), desktopBefore);
    EXPECT_TRUE(names(prefixes()).isEmpty()) << names(prefixes()).join(QLatin1Char(' ')).toStdString();
}

TEST_F(LibraryImport, AFileThatIsNoExportedAppIsRefusedWithItsReasonAndTheButtonIsReachable)
{
    showLibrary();
    QPushButton* button = library()->importButton();
    // A bit test: StrongFocus passes, ClickFocus alone does not.
    EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    EXPECT_TRUE(button->isVisible());
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Import an app"));

    // Not even a compressed file: one dialog that says so, nothing else.
    const QString bogus = TestTree::writeFile(tree().base() + QStringLiteral("/x.tolvanapp"), "not an archive\n");
    QSignalSpy ended(library(), &LibraryPanel::importEnded);
    library()->importFile(bogus);
    // No runJobs before this: the refusal must have arrived by the time importFile returns.
    ASSERT_EQ(ended.size(), 1);
    EXPECT_FALSE(ended.at(0).at(0).toBool());
    ASSERT_NE(library()->importMessage(), nullptr);
    EXPECT_TRUE(library()->importMessage()->text().contains(QStringLiteral("x.tolvanapp")));
    EXPECT_FALSE(library()->isImporting());
    EXPECT_TRUE(names(prefixes()).isEmpty());
}
