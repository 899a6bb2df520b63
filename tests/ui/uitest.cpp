#include "uitest.h"

#include "theme.h"

#include "base/atomicwrite.h"
#include "packer/bundle.h"
#include "packer/bundleformat.h"

#include <QCursor>
#include <QDir>
#include <QTest>

namespace tolvan::test {

void UiTest::SetUp()
{
    QDir().mkpath(m_tree.home() + QStringLiteral("/Desktop"));
    QDir().mkpath(m_tree.root());
    std::shared_ptr<QStringList> opened = m_opened;
    Services services { m_tree.paths(), Settings {}, m_runner, postToApplicationThread(),
        [](std::function<void()> job) { job(); },
        [opened](const QString& path) -> Result<> {
            opened->append(path);
            return {};
        } };
    adjustServices(services);
    auto picker = std::make_unique<FakePicker>();
    m_picker = picker.get();
    QCursor::setPos(-1000, -1000);
    m_view = std::make_unique<ContentView>(std::move(services), std::move(picker));
    m_view->resize(860, 600);
    m_view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
}

void UiTest::TearDown()
{
    m_view.reset();
    QCursor::setPos(-1000, -1000);
}

QString UiTest::packedApp(const QString& name)
{
    const QString bundle = desktop() + QLatin1Char('/') + name;
    QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"));
    EXPECT_TRUE(writeFileAtomically(Bundle(bundle).marker(), markerContent()));
    return bundle;
}

void UiTest::pointAt(QWidget* w)
{
    QTest::mouseMove(w, w->rect().center());
    QCoreApplication::processEvents();
}

void UiTest::pointAway()
{
    QTest::mouseMove(m_view.get(), QPoint(-500, -500));
    QCoreApplication::processEvents();
}

void UiTest::settle()
{
    QTest::qWait(theme::hoverFadeMs + 100);
}

QImage UiTest::grabWindow()
{
    return m_view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QColor UiTest::pixel(QWidget* w, QPoint at)
{
    const QImage image = grabWindow();
    const qreal dpr = image.devicePixelRatio();
    const QPoint p = w->mapTo(m_view.get(), at);
    return image.pixelColor(QPoint(int(p.x() * dpr), int(p.y() * dpr)));
}

QColor UiTest::over(const QColor& top, const QColor& bottom)
{
    const qreal a = top.alphaF();
    const auto ch = [a](qreal t, qreal b) { return t * a + b * (1 - a); };
    return QColor::fromRgbF(float(ch(top.redF(), bottom.redF())), float(ch(top.greenF(), bottom.greenF())),
        float(ch(top.blueF(), bottom.blueF())));
}

void UiTest::expectPixel(QWidget* w, QPoint at, const QColor& expected, int tolerance)
{
    const QColor got = pixel(w, at);
    const bool close = std::abs(got.red() - expected.red()) <= tolerance
        && std::abs(got.green() - expected.green()) <= tolerance && std::abs(got.blue() - expected.blue()) <= tolerance;
    if (!close) {
        const QString file = QDir::tempPath()
            + QStringLiteral("/tolvan-ui-failure-%1.png")
                  .arg(QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name())
                           .replace(QLatin1Char('/'), QLatin1Char('_')));
        grabWindow().save(file);
        ADD_FAILURE() << "pixel at " << at.x() << "," << at.y() << " of " << qPrintable(w->objectName()) << " is "
                      << qPrintable(got.name()) << ", expected " << qPrintable(expected.name()) << " (window saved to "
                      << qPrintable(file) << ")";
    }
}

} // namespace tolvan::test
