// The window while a large executable is packed on real background threads: the event loop keeps
// turning, the pack button fills with the progress and says it to screen readers, and a second
// press starts nothing.

#include "uitest.h"

#include "support/jobqueues.h"

#include "goldbutton.h"
#include "packpanel.h"

#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>

namespace tolvan::test {

namespace {

QString writeLargeFile(const QString& path, qint64 size)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray block(1 << 20, '\0');
    for (qint64 written = 0; written < size; written += block.size()) {
        block[0] = static_cast<char>(written >> 20);
        // Begun as a Windows program is, or it would be refused before anything is copied.
        if (written == 0) {
            block[0] = 'M';
            block[1] = 'Z';
        }
        file.write(block);
    }
    return path;
}

} // namespace

TEST(PackProgress, TheWindowStaysResponsiveWhileALargeFileIsPacked)
{
    TestTree tree;
    QDir().mkpath(tree.home() + QStringLiteral("/Desktop"));
    TestTree::writeFile(tree.root() + QStringLiteral("/usr/bin/wine64"), "#!/bin/sh\n", 0755);
    const QString exe = writeLargeFile(tree.base() + QStringLiteral("/Large.exe"), qint64 { 384 } << 20);
    Services services { tree.paths(), Settings {}, std::make_shared<RecordingRunner>(), postToApplicationThread(),
        test::threadPerJob(), [](const QString&) -> Result<> { return {}; } };
    ContentView view(std::move(services));
    view.resize(860, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    PackerModel& model = *view.store();
    GoldButton* button = view.packPanel()->packButton();
    model.setExeURL(QUrl::fromLocalFile(exe));

    // A timer that notes how late it comes: the longest gap between two turns of the loop.
    qint64 longestGap = 0;
    QElapsedTimer sinceLastTurn;
    QTimer turns;
    turns.setInterval(2);
    QObject::connect(&turns, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceLastTurn.restart()); });
    QStringList descriptions;
    QObject::connect(&model, &PackerModel::changed, [&] {
        if (!button->accessibleDescription().isEmpty() && !descriptions.contains(button->accessibleDescription()))
            descriptions << button->accessibleDescription();
    });

    QElapsedTimer packing;
    packing.start();
    sinceLastTurn.start();
    turns.start();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(model.isPacking());
    QTest::mouseClick(button, Qt::LeftButton); // does nothing while the first one runs
    while (model.isPacking() && packing.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 took = packing.elapsed();
    turns.stop();

    EXPECT_EQ(model.status(), QStringLiteral("Packed Large.app on Desktop!"));
    EXPECT_FALSE(button->progress().has_value());
    EXPECT_TRUE(button->accessibleDescription().isEmpty());
    EXPECT_EQ(QDir(tree.home() + QStringLiteral("/Desktop"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("Large.app") });
    // Had the copy run on this thread, one gap would have lasted as long as the whole pack.
    std::printf("pack took %lld ms, longest event-loop gap %lld ms, %lld progress texts\n",
        static_cast<long long>(took), static_cast<long long>(longestGap), static_cast<long long>(descriptions.size()));
    EXPECT_LT(longestGap, std::max<qint64>(took / 2, 250));
    if (took > 4 * PackPanel::kProgressDelayMs) {
        ASSERT_FALSE(descriptions.isEmpty()) << "no progress shown during a pack of " << took << " ms";
        EXPECT_TRUE(descriptions.first().startsWith(QStringLiteral("Packing… "))) << descriptions.first().toStdString();
        EXPECT_TRUE(descriptions.first().endsWith(QLatin1Char('%')));
    }
}

} // namespace tolvan::test
