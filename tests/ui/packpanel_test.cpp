// The Pack panel: the drop zone's colours, dropping and picking files, the name field and the
// pack button.
#include "uitest.h"

#include "choosing.h"
#include "dropzone.h"
#include "filepicker.h"
#include "goldbutton.h"
#include "librarypanel.h"
#include "packpanel.h"
#include "theme.h"

#include "support/eventwait.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

namespace tolvan::test {
namespace {

// Drives the pack panel with synthesised Qt events and checks what it shows against the model and
// the files on disk. The fixture adds two helpers to UiTest: file() writes a small file into the
// test tree and gives its URL, and drop() sends a drag and its drop to the zone. The tests feed in
// a choice by drop, by picker or straight through the model, then compare model(), the widgets of
// view() and the resulting bundles. picker().next has to be set before the click that asks for a
// file. Plans and packs finish later than the click that starts them, so tests that need their
// result wait for it with waitUntil.
class PackPanelTest : public UiTest {
protected:
    DropZone* zone() { return view().packPanel()->dropZone(); }

    // A drag entering the zone and a drop, as a file manager would send them. Returns whether
    // the drop was accepted.
    bool drop(const QList<QUrl>& urls)
    {
        // sendEvent delivers synchronously and takes no ownership, so the mime data and both
        // events can live on the stack as long as they outlast the two calls.
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = zone()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(zone(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(zone(), &dropped);
        // Runs whatever the drop queued, so callers can check the model and the widgets straight
        // after this returns.
        QCoreApplication::processEvents();
        return dropped.isAccepted();
    }

    // The default content is the two bytes that open a Windows executable, enough for the panel to
    // take the file as a program. Tests that need a refused or a different file pass their own
    // content.
    QUrl file(const QString& name, const QByteArray& content = "MZ")
    {
        return QUrl::fromLocalFile(TestTree::writeFile(tree().base() + QStringLiteral("/files/") + name, content));
    }
};

TEST_F(PackPanelTest, DropZoneColoursFollowHoverAndChoice)
{
    struct Case {
        bool hovered;
        bool chosen;
        QColor fill, outline;
    };
    // Hover outranks choice: both hovered rows are equal. Without hover a choice changes only the
    // outline, and the fill stays the same.
    const Case table[] = {
        { false, false, theme::rgb(0.21, 0.21, 0.22), theme::white(0.1) },
        { false, true, theme::rgb(0.21, 0.21, 0.22), theme::rgb(0.85, 0.72, 0.24) },
        { true, false, theme::white(0.14), theme::white(0.6) },
        { true, true, theme::white(0.14), theme::white(0.6) },
    };
    for (const Case& c : table) {
        SCOPED_TRACE(testing::Message() << "hovered " << c.hovered << " chosen " << c.chosen);
        const DropZoneColours colours = dropZoneColours(c.hovered, c.chosen);
        EXPECT_EQ(colours.fill, c.fill);
        EXPECT_EQ(colours.outline, c.outline);

        // The pure colour function was checked above; from here the same row is checked on the
        // real widget, with the choice set through the model and hover through the pointer.
        model().setExeURL(c.chosen ? file(QStringLiteral("Game.exe")) : QUrl());
        if (c.hovered)
            pointAt(zone());
        else
            pointAway();
        EXPECT_EQ(model().hoverDrop(), c.hovered);
        // The hover flag is expected at once, but pixels are read only after settling.
        settle();
        // The colours are layered as they are painted: the fill over the window background, then
        // the outline over that result. Comparing with the bare theme colour would fail for the
        // translucent rows.
        const QColor fill = over(c.fill, theme::windowBackground);
        expectPixel(zone(), QPoint(30, 30), fill);
        // The middle of the top row lies on the outline and away from the corners; the point (30,
        // 30) above lies inside the fill.
        expectPixel(zone(), QPoint(zone()->width() / 2, 0), over(c.outline, fill));
    }
}

TEST_F(PackPanelTest, DropsChooseTheFirstLocalFile)
{
    QDir().mkpath(tree().base() + QStringLiteral("/files/Folder"));
    // The path ends in a slash, so its last component is empty. The title and name must still come
    // out as Folder.
    const QUrl folderWithSlash = QUrl::fromLocalFile(tree().base() + QStringLiteral("/files/Folder/"));
    struct Case {
        const char* what;
        QList<QUrl> urls;
        QString title; // empty: nothing chosen
        QString name;
    };
    // Only the last suffix is cut, so My.Game.exe gives My.Game. Tool.APP is a plain file here and
    // is chosen like any other, without a switch to the library. In the last case a local x.exe
    // follows the web address and still nothing is chosen: only the first URL counts.
    const QList<Case> cases {
        { "an exe", { file(QStringLiteral("Game.exe")) }, QStringLiteral("Game.exe"), QStringLiteral("Game") },
        { "three files",
            { file(QStringLiteral("My.Game.exe")), file(QStringLiteral("b.exe")), file(QStringLiteral("c.exe")) },
            QStringLiteral("My.Game.exe"), QStringLiteral("My.Game") },
        { "a text file", { file(QStringLiteral("notes.txt")) }, QStringLiteral("notes.txt"), QStringLiteral("notes") },
        { "a folder", { folderWithSlash }, QStringLiteral("Folder"), QStringLiteral("Folder") },
        { "an upper-case APP", { file(QStringLiteral("Tool.APP")) }, QStringLiteral("Tool.APP"),
            QStringLiteral("Tool") },
        { "a web address first",
            { QUrl(QStringLiteral("https://example.org/Game.exe")), file(QStringLiteral("x.exe")) }, QString(),
            QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The model lives through the whole loop. Without this reset the web address case would
        // find the title and name of the case before it.
        model().setExeURL({});
        model().setAppName({});
        // The drop counts as accepted even when its first URL is not local and nothing gets
        // chosen.
        EXPECT_TRUE(drop(c.urls));
        EXPECT_EQ(model().mode(), Tab::Dx12Metal);
        EXPECT_EQ(model().status(), QStringLiteral("Ready"));
        if (c.title.isEmpty()) {
            EXPECT_TRUE(model().exeURL().isEmpty());
            EXPECT_EQ(zone()->title(), QStringLiteral("Drop .exe file here"));
        } else {
            // The URL is stored as it was dropped, trailing slash included; only the title and the
            // name are derived from it.
            EXPECT_EQ(model().exeURL(), c.urls.first());
            EXPECT_EQ(zone()->title(), c.title);
        }
        EXPECT_EQ(model().appName(), c.name);
        EXPECT_EQ(view().packPanel()->nameField()->text(), c.name);
    }
}

TEST_F(PackPanelTest, AnEmptyDropIsRefusedAndTextIsNotAccepted)
{
    QMimeData data;
    // The empty list goes straight to dropUrls, which reports false for it.
    EXPECT_FALSE(dropUrls(model(), {}));
    // The text looks like a path, but the mime data carries no URLs, so the zone already turns it
    // down when the drag enters.
    data.setText(QStringLiteral("/tmp/Game.exe"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(PackPanelTest, DroppingAnAppBundleAdoptsItIntoTheLibrary)
{
    // A bundle of someone else's on the Desktop: it has Contents/Resources but no marker yet.
    const QString tool = desktop() + QStringLiteral("/Tool.app");
    TestTree::writeFile(tool + QStringLiteral("/Contents/Resources/Tool.exe"), "MZ");
    // A name that differs from Tool, so that the last check can tell whether adopting overwrote
    // it.
    model().setAppName(QStringLiteral("Typed"));

    EXPECT_TRUE(drop({ QUrl::fromLocalFile(tool + QStringLiteral("/")) }));

    EXPECT_EQ(TestTree::readFile(tool + QStringLiteral("/Contents/Resources/tolvan.marker")), QByteArray("tp"));
    EXPECT_EQ(model().mode(), Tab::Library);
    EXPECT_EQ(model().status(), QStringLiteral("Added Tool.app to Library!"));
    EXPECT_EQ(view().statusLine()->text(), QStringLiteral("Added Tool.app to Library!"));
    EXPECT_EQ(view().currentPanel(), view().libraryPanel());
    // The drop had a trailing slash and the listed URL has none, so the library's entry does not
    // depend on how the bundle was dropped.
    EXPECT_EQ(view().libraryPanel()->shownApps(), QList<QUrl> { QUrl::fromLocalFile(tool) });
    // Adopting is not choosing: the executable and the typed name stay as they were.
    EXPECT_TRUE(model().exeURL().isEmpty());
    EXPECT_EQ(model().appName(), QStringLiteral("Typed"));
}

TEST_F(PackPanelTest, ABundleThatCannotBeMarkedIsNotSaidToBeAdded)
{
    // Contents exists but Resources does not, which leaves no place for the marker. The returned
    // path is used below to look for Resources.
    const QString bare = TestTree::makeDir(tree().base() + QStringLiteral("/elsewhere/Bare.app/Contents"));
    const QString bundle = tree().base() + QStringLiteral("/elsewhere/Bare.app");

    // The drop itself is still accepted and the library still opens; the failure is told only
    // through the status.
    EXPECT_TRUE(drop({ QUrl::fromLocalFile(bundle) }));

    EXPECT_EQ(model().mode(), Tab::Library);
    // Only the start is compared, because the reason follows the colon.
    EXPECT_TRUE(model().status().startsWith(QStringLiteral("Could not add Bare.app to Library: ")))
        << model().status().toStdString();
    // A failed adoption must not leave a half-prepared bundle behind, so the missing folder is not
    // created.
    EXPECT_FALSE(QFileInfo::exists(bare + QStringLiteral("/Resources")));
    // Not on the Desktop, so not listed.
    EXPECT_TRUE(view().libraryPanel()->shownApps().isEmpty());
}

TEST_F(PackPanelTest, DraggingOverTheZoneDoesNotHighlightIt)
{
    QMimeData data;
    data.setUrls({ file(QStringLiteral("Game.exe")) });
    // Qt drags begin with an enter event, so one is sent before the move. The pointer itself is
    // never placed on the zone, which keeps a true hoverDrop from having any other cause than the
    // drag.
    QDragEnterEvent enter(zone()->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone(), &enter);
    QDragMoveEvent move(zone()->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone(), &move);
    EXPECT_TRUE(move.isAccepted());
    EXPECT_FALSE(model().hoverDrop());
}

// Each pick is a new job named after what was picked: a name left from the job before would
// replace that job's app. Only a name typed after picking this very file stays.
TEST_F(PackPanelTest, APickNamesTheAppAfterItUnlessTheUserTypedOneForIt)
{
    const QString game = file(QStringLiteral("Game.exe")).toLocalFile();
    const QString other = file(QStringLiteral("Other.EXE")).toLocalFile();
    QLineEdit* field = view().packPanel()->nameField();
    struct Case {
        const char* what;
        QString before; // picked before, or none
        QString typed; // typed after that pick, or none
        std::optional<QString> picked;
        QString exe; // expected exeURL path, empty for none
        QString name;
    };
    // With Game.exe picked and Mine typed, picking Other.EXE gives Other, while picking Game.exe
    // again keeps Mine. Two typed spaces also count as a typed name and are kept untrimmed. A
    // cancelled pick leaves both the choice and the name empty.
    const Case cases[] = {
        { "picked first", {}, {}, game, game, QStringLiteral("Game") },
        { "cancelled", {}, {}, std::nullopt, {}, {} },
        { "another file after one", game, {}, other, other, QStringLiteral("Other") },
        { "another file after a typed name", game, QStringLiteral("Mine"), other, other, QStringLiteral("Other") },
        { "the same file again after a typed name", game, QStringLiteral("Mine"), game, game, QStringLiteral("Mine") },
        { "the same file again after spaces typed", game, QStringLiteral("  "), game, game, QStringLiteral("  ") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model().setExeURL({});
        model().setAppName({});
        // The earlier pick goes through the zone, not the model, so the name is set by a pick just
        // as it is for a user.
        if (!c.before.isEmpty()) {
            picker().next = c.before;
            QTest::mouseClick(zone(), Qt::LeftButton);
        }
        if (!c.typed.isEmpty()) {
            field->setFocus();
            // The pick has already filled in Game. Selecting it makes the typing replace it
            // instead of adding to it.
            field->selectAll();
            QTest::keyClicks(field, c.typed);
        }
        // Sets a known status, so the check below shows that the pick under test left it alone.
        model().setStatus(QStringLiteral("Ready"));
        picker().next = c.picked;
        // The counter runs on through all cases and the earlier pick may have raised it too, so
        // one click is measured as a difference.
        const int before = picker().calls;
        QTest::mouseClick(zone(), Qt::LeftButton);
        EXPECT_EQ(picker().calls, before + 1);
        EXPECT_EQ(model().exeURL().toLocalFile(), c.exe);
        EXPECT_EQ(model().appName(), c.name);
        EXPECT_EQ(field->text(), c.name);
        EXPECT_EQ(model().mode(), Tab::Dx12Metal);
        EXPECT_EQ(model().status(), QStringLiteral("Ready"));
    }
    EXPECT_EQ(zone()->title(), QStringLiteral("Game.exe"));
}

TEST_F(PackPanelTest, ThePickerShowsWindowsProgramsAndInstallersInAnyLetterCase)
{
    const QStringList filters = pickerNameFilters();
    ASSERT_EQ(filters.size(), 2);
    EXPECT_TRUE(filters.at(0).startsWith(QStringLiteral("Windows programs and installers (")));
    EXPECT_EQ(filters.at(1), QStringLiteral("All files (*)"));
    const QString filter = executableNameFilter();
    EXPECT_EQ(filters.at(0), filter);
    // Takes the text between the first opening parenthesis and the closing one at the end, which
    // holds the patterns separated by spaces.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\((.*)\\)$")).match(filter);
    ASSERT_TRUE(m.hasMatch()) << filter.toStdString();
    const QStringList patterns = m.captured(1).split(QLatin1Char(' '));
    const QString dir = tree().base() + QStringLiteral("/picker");
    // Game.exe.bak and readme.msi.txt contain a wanted suffix but do not end in it, and exe has no
    // dot; all of these must stay out of the listing.
    for (const char* name : { "Game.exe", "GAME.EXE", "setup.Exe", "x.eXe", "notes.txt", "Game.exe.bak", "exe",
             "Tool.msi", "TOOL.MSI", "readme.msi.txt" })
        TestTree::writeFile(dir + QLatin1Char('/') + QString::fromUtf8(name));
    QDir listing(dir);
    // QDir matches name filters without regard to case by default. With CaseSensitive the patterns
    // themselves have to cover each spelling, so a plain *.exe would miss GAME.EXE and x.eXe.
    listing.setFilter(QDir::Files | QDir::CaseSensitive);
    listing.setNameFilters(patterns);
    // The result is compared as an ordered list. Sorting by name puts upper case before lower
    // case, so Tool.msi comes before setup.Exe.
    listing.setSorting(QDir::Name);
    EXPECT_EQ(listing.entryList(),
        (QStringList { QStringLiteral("GAME.EXE"), QStringLiteral("Game.exe"), QStringLiteral("TOOL.MSI"),
            QStringLiteral("Tool.msi"), QStringLiteral("setup.Exe"), QStringLiteral("x.eXe") }));
}

// A file that can never run is said to be so at once, in the warning style and wrapped, and the
// Pack button cannot be pressed, telling why to a screen reader; a program is packable again.
TEST_F(PackPanelTest, AChoiceThatCannotBePackedIsRefusedBeforePack)
{
    PackPanel* panel = view().packPanel();
    struct Case {
        const char* name;
        QByteArray content;
        QString refusal; // empty: it can be packed
    };
    // The suffix is .exe in all three, so the verdict has to come from the content: no bytes,
    // plain text, or the two opening bytes of a program.
    const Case cases[] = {
        { "Empty.exe", {}, QStringLiteral("Empty.exe is empty (0 bytes), so it is no program") },
        { "Notes.exe", "These are my notes, not a program.\n", QStringLiteral("Notes.exe is not a Windows program") },
        { "Game.exe", "MZ", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        picker().next = file(QString::fromUtf8(c.name), c.content).toLocalFile();
        QTest::mouseClick(zone(), Qt::LeftButton);
        // The plan arrives some time after the click. From the second case on, this wait relies on
        // a new pick clearing the plan of the pick before; otherwise it would end at once on the
        // old one.
        ASSERT_TRUE(waitUntil([&] { return model().packPlan().has_value(); }, 10000));
        // Lets the panel take up the new plan before its label and button are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(panel->refusalLabel()->isVisible(), !c.refusal.isEmpty());
        EXPECT_EQ(panel->refusalLabel()->text(), c.refusal);
        EXPECT_TRUE(panel->refusalLabel()->wordWrap());
        EXPECT_EQ(panel->refusalLabel()->palette().color(QPalette::WindowText), theme::warningText);
        // The button and its accessible description move together: disabled with the reason, or
        // enabled with an empty description.
        EXPECT_EQ(panel->packButton()->isEnabled(), c.refusal.isEmpty());
        EXPECT_EQ(panel->packButton()->accessibleDescription(), c.refusal);
    }
    // Pressed anyway (a script, a stale click), the pack refuses with the same words.
    picker().next = file(QStringLiteral("Empty.exe"), {}).toLocalFile();
    QTest::mouseClick(zone(), Qt::LeftButton);
    // Calls the model directly, which gets past the disabled button, and does so without waiting
    // for the plan. The refusal must therefore come from pack() as well, and be in the status when
    // it returns.
    model().pack();
    EXPECT_EQ(model().status(),
        QStringLiteral("Could not pack Empty.app: Empty.exe is empty (0 bytes), so it is no program"));
    EXPECT_FALSE(QFileInfo::exists(desktop() + QStringLiteral("/Empty.app")));
}

// Pick A, pack it, pick B: B's name, so A's app stays. Packing B under A's name asks first, and
// Cancel is the default; a re-pack of the same program asks nothing.
TEST_F(PackPanelTest, AnAppOfAnotherProgramIsNeverReplacedWithoutAsking)
{
    PackPanel* panel = view().packPanel();
    // Puts an executable shell script at the engine's wine path under the test home, before the
    // first pack is started.
    TestTree::writeFile(
        tree().home() + QStringLiteral("/Library/Application Support/Highball/engines/test/engine/bin/wine"),
        "#!/bin/sh\n", 0755);
    const QString game = file(QStringLiteral("Game.exe")).toLocalFile();
    // Its content differs from that of Game.exe, so the two programs differ in more than their
    // names.
    const QString editor = file(QStringLiteral("Editor.exe"), "MZ editor").toLocalFile();
    picker().next = game;
    QTest::mouseClick(zone(), Qt::LeftButton);
    QTest::mouseClick(panel->packButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model().isPacking(); }, 30000));
    ASSERT_EQ(model().status(), QStringLiteral("Packed Game.app on Desktop!"));
    // Kept to prove byte for byte that Cancel leaves the packed program alone.
    const QByteArray packedGame
        = TestTree::readFile(desktop() + QStringLiteral("/Game.app/Contents/Resources/Game.exe"));

    picker().next = editor;
    QTest::mouseClick(zone(), Qt::LeftButton);
    EXPECT_EQ(panel->nameField()->text(), QStringLiteral("Editor"));

    panel->nameField()->setFocus();
    panel->nameField()->selectAll();
    QTest::keyClicks(panel->nameField(), QStringLiteral("Game"));
    QTest::mouseClick(panel->packButton(), Qt::LeftButton);
    // The click returns while the question is still open, so the test can answer it. The panel's
    // dialog may be deleted once answered, and QPointer then turns null instead of dangling.
    QPointer<QMessageBox> asked = panel->replaceDialog();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->text(), QStringLiteral("Game.app exists and starts Game.exe. Replace it?"));
    // With Cancel as the default, pressing Return by habit does not replace the app.
    EXPECT_EQ(asked->defaultButton(), asked->button(QMessageBox::Cancel));
    asked->button(QMessageBox::Cancel)->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(model().isPacking());
    EXPECT_EQ(TestTree::readFile(desktop() + QStringLiteral("/Game.app/Contents/Resources/Game.exe")), packedGame);

    // Cancel kept both the choice and the typed name, so the same click asks the same question
    // again.
    QTest::mouseClick(panel->packButton(), Qt::LeftButton);
    asked = panel->replaceDialog();
    ASSERT_TRUE(asked);
    // The Replace button is found by its text, unlike Cancel, which is a standard button.
    for (QAbstractButton* button : asked->buttons()) {
        if (button->text() == QStringLiteral("Replace"))
            button->click();
    }
    ASSERT_TRUE(waitUntil([&] { return !model().isPacking(); }, 30000));
    EXPECT_EQ(model().status(), QStringLiteral("Packed Game.app on Desktop!"));
    // The status reads the same as after the first pack, so the presence of Editor.exe in the
    // bundle is what proves the replacement.
    EXPECT_TRUE(QFileInfo(desktop() + QStringLiteral("/Game.app/Contents/Resources/Editor.exe")).isFile());

    // The same program again: no question.
    QTest::mouseClick(panel->packButton(), Qt::LeftButton);
    // Game.app now starts Editor.exe, which is also the program chosen, so there is nothing to
    // ask. This is checked before the wait, when a question would be open.
    EXPECT_FALSE(panel->replaceDialog());
    ASSERT_TRUE(waitUntil([&] { return !model().isPacking(); }, 30000));
    EXPECT_EQ(model().status(), QStringLiteral("Packed Game.app on Desktop!"));
}

// A folder is chosen with its own button, as a drop of it is, and the app is named for the
// program in it, not for the folder.
TEST_F(PackPanelTest, ChooseFolderTakesAFolderNamedForItsProgram)
{
    PackPanel* panel = view().packPanel();
    // The folder's name shares nothing with the program's, so a name taken from the wrong one
    // would show. The text file beside the program must not count as a second candidate.
    const QString folder = tree().base() + QStringLiteral("/files/bin");
    TestTree::writeFile(folder + QStringLiteral("/Sketchpad.exe"), "MZ");
    TestTree::writeFile(folder + QStringLiteral("/readme.txt"), "hi");
    picker().nextFolder = folder;
    EXPECT_FALSE(panel->chooseFolderButton()->accessibleDescription().isEmpty());
    panel->chooseFolderButton()->setFocus();
    // Uses the keyboard, so the button has to work without a mouse.
    QTest::keyClick(panel->chooseFolderButton(), Qt::Key_Return);
    EXPECT_EQ(picker().folderCalls, 1);
    EXPECT_EQ(model().exeURL().toLocalFile(), folder);
    // The folder is the choice at once, but the app's name depends on finding the program inside,
    // so it is read only after the plan is there.
    ASSERT_TRUE(waitUntil([&] { return model().packPlan().has_value(); }, 10000));
    EXPECT_EQ(model().appName(), QStringLiteral("Sketchpad"));
    EXPECT_EQ(panel->nameField()->text(), QStringLiteral("Sketchpad"));
}

TEST_F(PackPanelTest, TheNameFieldAndTheModelFollowEachOther)
{
    QLineEdit* field = view().packPanel()->nameField();
    EXPECT_EQ(field->placeholderText(), QStringLiteral("App Name"));
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("Half"));
    EXPECT_EQ(model().appName(), QStringLiteral("Half"));
    // No Return is pressed and focus stays in the field, so each edit has to reach the model by
    // itself: Half becomes Hal right after the key.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(model().appName(), QStringLiteral("Hal"));
    model().setAppName(QStringLiteral("From elsewhere"));
    EXPECT_EQ(field->text(), QStringLiteral("From elsewhere"));
}

TEST_F(PackPanelTest, PackWithNothingChosenSaysSo)
{
    GoldButton* pack = view().packPanel()->packButton();
    EXPECT_EQ(pack->text(), QStringLiteral("Pack .exe → .app"));
    // With nothing chosen the button still takes the click and answers through the status, unlike
    // after a refused choice, when it is disabled.
    QTest::mouseClick(pack, Qt::LeftButton);
    EXPECT_TRUE(model().exeURL().isEmpty());
    EXPECT_EQ(model().status(), QStringLiteral("Choose an .exe file first"));
    EXPECT_EQ(view().statusLine()->text(), QStringLiteral("Choose an .exe file first"));
}

TEST_F(PackPanelTest, PackButtonBrightensOnHover)
{
    GoldButton* pack = view().packPanel()->packButton();
    const QPoint left(3, pack->height() / 2);
    // Hover comes first, so the second round also proves that the colour goes back when the
    // pointer leaves.
    for (const bool hovered : { true, false }) {
        SCOPED_TRACE(hovered);
        if (hovered)
            pointAt(pack);
        else
            pointAway();
        EXPECT_EQ(model().hoverBtn(), hovered);
        settle();
        expectPixel(pack, left, hovered ? over(theme::white(0.22), theme::goldStart) : theme::goldStart, 4);
    }
}

} // namespace
} // namespace tolvan::test

namespace tolvan::test {
namespace {

// Before packing the panel says what will be packed and lets the user switch: a program that
// needs its DLL goes with its folder or alone; a folder of several programs asks which one.
TEST_F(PackPanelTest, ShowsWhatWillBePackedAndLetsTheUserSwitch)
{
    PackPanel* panel = view().packPanel();
    const QString folder = tree().base() + QStringLiteral("/Suite");
    const QString game = TestTree::writeFile(folder + QStringLiteral("/Game.exe"), "MZ");
    // The second program sits one level down, so the search has to enter subfolders, and the label
    // names it by its path relative to the chosen folder.
    TestTree::writeFile(folder + QStringLiteral("/tools/Editor.exe"), "MZ");

    EXPECT_TRUE(drop({ QUrl::fromLocalFile(folder) }));
    ASSERT_TRUE(waitUntil([&] { return panel->programBox()->isVisible(); }, 10000));
    EXPECT_EQ(panel->planLabel()->text(),
        QStringLiteral("the chosen folder holds several programs (Game.exe, tools/Editor.exe); choose one"));
    // An index of -1 is an empty combo box selection: no program is preselected, and the user has
    // to decide.
    EXPECT_EQ(panel->programBox()->currentIndex(), -1);
    // The panel may not have created the folder box yet, so null counts as not shown.
    EXPECT_TRUE(!panel->folderBox() || !panel->folderBox()->isVisible());
    panel->programBox()->setFocus();
    // From no selection, the Down key moves to the first entry, Game.exe.
    QTest::keyClick(panel->programBox(), Qt::Key_Down);
    ASSERT_TRUE(waitUntil([&] { return model().chosenProgram() == QStringLiteral("Game.exe"); }, 10000));
    // The two files are Game.exe and tools/Editor.exe: the whole folder goes along, including the
    // program that was not chosen.
    ASSERT_TRUE(waitUntil(
        [&] { return panel->planLabel()->text().startsWith(QStringLiteral("Game.exe with its folder: 2 files")); },
        10000))
        << panel->planLabel()->text().toStdString();

    // A program alone: the box offers its folder, and ticking it says how much that is.
    model().setExeURL(QUrl::fromLocalFile(game));
    // The label may still show the folder's plan for a moment, so the wait is for the exact new
    // text, not for just any plan.
    ASSERT_TRUE(waitUntil([&] { return panel->planLabel()->text() == QStringLiteral("Game.exe alone"); }, 10000))
        << panel->planLabel()->text().toStdString();
    ASSERT_TRUE(panel->folderBox() && panel->folderBox()->isVisible());
    EXPECT_FALSE(panel->programBox()->isVisible());
    EXPECT_FALSE(panel->folderBox()->isChecked());
    QTest::mouseClick(panel->folderBox(), Qt::LeftButton);
    EXPECT_EQ(model().packScope(), PackScope::WithFolder);
    // Two files of two bytes each make the 4 bytes.
    ASSERT_TRUE(waitUntil(
        [&] { return panel->planLabel()->text() == QStringLiteral("Game.exe with its folder: 2 files, 4 bytes"); },
        10000))
        << panel->planLabel()->text().toStdString();
    EXPECT_TRUE(panel->folderBox()->isChecked());
}

} // namespace
} // namespace tolvan::test
