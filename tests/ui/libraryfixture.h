#pragma once

#include "uitest.h"

#include "librarymodel.h"
#include "librarypanel.h"
#include "libraryview.h"

#include "packer/bundleformat.h"
#include "support/realparts.h"

#include <QAccessible>
#include <QMenu>
#include <QTest>

namespace tolvan::test {

// For the life of a test, real Wine runs without a display (its debugger then reports a crash as
// text instead of opening a window) and without its debug channels; both come back at the end,
// also when an assertion ends the test early.
class HeadlessWine {
public:
    HeadlessWine()
        : m_display(qgetenv("DISPLAY"))
    {
        qunsetenv("DISPLAY");
        qputenv("WINEDEBUG", "-all");
    }
    ~HeadlessWine()
    {
        if (!m_display.isEmpty())
            qputenv("DISPLAY", m_display);
        qunsetenv("WINEDEBUG");
    }
    HeadlessWine(const HeadlessWine&) = delete;
    HeadlessWine& operator=(const HeadlessWine&) = delete;

private:
    QByteArray m_display;
};

// A window whose Library starts watched runs through the real run helper, with helpers to reach
// its rows, their accessible buttons and the actions menu.
class LibraryActions : public UiTest {
public:
protected:
    void adjustServices(Services& services) override
    {
        const Paths paths = services.paths;
        const QString helper = Services::runHelper();
        services.startRun = [paths, helper](const QString& bundle, const QStringList& arguments) {
            return startWatchedRun(helper, paths, bundle, arguments);
        };
    }

    LibraryPanel* library() { return view().libraryPanel(); }
    LibraryView* list() { return library()->listView(); }
    void showLibrary()
    {
        model().setMode(Tab::Library);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    QModelIndex indexOf(const QString& name)
    {
        const LibraryModel* rows = library()->listModel();
        for (int i = 0; i < rows->rowCount(); ++i)
            if (rows->index(i).data(LibraryModel::NameRole).toString() == name)
                return rows->index(i);
        return {};
    }
    QAccessibleInterface* rowIface(const QString& name)
    {
        return QAccessible::queryAccessibleInterface(list())->child(indexOf(name).row());
    }
    // The row's button as a reader finds it: by its name.
    QAccessibleInterface* buttonIface(const QString& appName, const QString& buttonName)
    {
        QAccessibleInterface* row = rowIface(appName);
        for (int i = 0; row && i < row->childCount(); ++i)
            if (row->child(i)->text(QAccessible::Name) == buttonName)
                return row->child(i);
        return nullptr;
    }
    // A packed app on the Desktop whose launcher is script.
    QString appRunning(const QString& name, const QByteArray& script)
    {
        const QString bundle = packedApp(name + QStringLiteral(".app"));
        TestTree::writeFile(bundle + QStringLiteral("/Contents/MacOS/launcher"), "#!/bin/bash\n" + script, 0755);
        return bundle;
    }
    QString prefixes() const
    {
        return tree().home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes");
    }
    // A packed app as TolvanPacker writes it, with its launcher naming wine and the prefix of prefixName.
    QString ourApp(const QString& name, const QString& wine, const QString& prefixName)
    {
        const QString bundle = packedApp(name + QStringLiteral(".app"));
        TestTree::writeFile(bundle + QStringLiteral("/Contents/MacOS/launcher"),
            launcherScript(prefixes() + QLatin1Char('/') + prefixName, wine,
                bundle + QStringLiteral("/Contents/Resources/Game.exe"), Mode::Classic),
            0755);
        return bundle;
    }
    // Suite.app, which starts Game.exe with --play where it is installed in the prefix "Suite",
    // beside Editor.exe; its Wine records how it was called.
    struct Suite {
        QString wine;
        QString prefix;
        QString folder; // the programs' folder inside the prefix
    };
    Suite suiteWithTwoPrograms()
    {
        Suite suite;
        suite.wine = writeRecordingWine(
            tree().home() + QStringLiteral("/Library/Application Support/Highball/engines/t/engine/bin/wine"));
        suite.prefix = prefixes() + QStringLiteral("/Suite");
        suite.folder = suite.prefix + QStringLiteral("/drive_c/Program Files/Suite");
        TestTree::writeFile(suite.folder + QStringLiteral("/Game.exe"), "MZ");
        TestTree::writeFile(suite.folder + QStringLiteral("/Editor.exe"), "MZ");
        TestTree::writeFile(packedApp(QStringLiteral("Suite.app")) + QStringLiteral("/Contents/MacOS/launcher"),
            launcherScript(LauncherValues { suite.prefix, suite.wine, suite.folder + QStringLiteral("/Game.exe"),
                Mode::Classic, {}, suite.folder, { QStringLiteral("--play") } }),
            0755);
        return suite;
    }
    QMenu* openMenuWithKey(const QString& name)
    {
        list()->setFocus(Qt::TabFocusReason);
        list()->setCurrentIndex(indexOf(name));
        QTest::keyClick(list(), Qt::Key_Menu);
        return library()->actionsMenu();
    }
    static QAction* action(QMenu* menu, const QString& text)
    {
        for (QAction* a : menu->actions())
            if (a->text().remove(QLatin1Char('&')) == text)
                return a;
        return nullptr;
    }
    void trigger(const QString& app, const QString& text)
    {
        QMenu* menu = openMenuWithKey(app);
        ASSERT_NE(menu, nullptr);
        QAction* chosen = action(menu, text);
        ASSERT_NE(chosen, nullptr) << text.toStdString();
        chosen->trigger();
        menu->close();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace tolvan::test
