#pragma once

#include "contentview.h"
#include "filepicker.h"

#include "packermodel.h"
#include "support/testtree.h"

#include <QColor>
#include <QImage>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>

namespace tolvan::test {

class RecordingRunner final : public ProcessRunner {
public:
    Result<int> runBash(const QString& command) override
    {
        std::lock_guard lock(m_mutex);
        m_commands << command;
        return 0;
    }
    QStringList commands() const
    {
        std::lock_guard lock(m_mutex);
        return m_commands;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_commands;
};

// Answers the drop zone's click with a prepared path, or with a cancel when none is set.
class FakePicker final : public FilePicker {
public:
    std::optional<QString> pickExecutable(QWidget*) override
    {
        ++calls;
        return next;
    }
    std::optional<QString> pickFolder(QWidget*) override
    {
        ++folderCalls;
        return nextFolder;
    }
    std::optional<QString> next;
    std::optional<QString> nextFolder;
    int calls = 0;
    int folderCalls = 0;
};

// A window over a temporary home: bundles opened and commands run are recorded, nothing starts.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Lets a test change the window's services before the window is made.
    virtual void adjustServices(Services&) { }

    ContentView& view() { return *m_view; }
    PackerModel& model() { return *m_view->store(); }
    FakePicker& picker() { return *m_picker; }
    QStringList opened() const { return *m_opened; }
    const TestTree& tree() const { return m_tree; }
    QString desktop() const { return m_tree.home() + QStringLiteral("/Desktop"); }

    // A packed app on the Desktop (a bundle holding the marker); returns its path.
    QString packedApp(const QString& name);

    // Moves the pointer onto the centre of w (real enter/leave events), or far away.
    void pointAt(QWidget* w);
    void pointAway();
    // Lets every running hover fade finish.
    void settle();

    // The window as painted now, and one pixel of it in w's coordinates.
    QImage grabWindow();
    QColor pixel(QWidget* w, QPoint at);
    // What a colour with opacity looks like over an opaque one.
    static QColor over(const QColor& top, const QColor& bottom);
    // Fails with both colours (and writes the window to a PNG) when they differ by more than
    // tolerance in a channel.
    void expectPixel(QWidget* w, QPoint at, const QColor& expected, int tolerance = 3);

private:
    TestTree m_tree;
    std::shared_ptr<QStringList> m_opened = std::make_shared<QStringList>();
    std::shared_ptr<RecordingRunner> m_runner = std::make_shared<RecordingRunner>();
    FakePicker* m_picker = nullptr;
    std::unique_ptr<ContentView> m_view;
};

} // namespace tolvan::test
