#include "tabbar.h"

#include "platformtexts.h"
#include "theme.h"

#include "packermodel.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tolvan {

TabColours tabColours(bool selected, bool hovered)
{
    return TabColours {
        selected ? theme::tabTextSelected : theme::tabText,
        selected ? theme::tabFillSelected : (hovered ? theme::tabFillHovered : theme::tabFill),
        hovered ? theme::tabBorderHovered : (selected ? theme::tabBorderSelected : theme::tabBorder),
    };
}

TabButton::TabButton(int index, const QString& title, PackerModel* model, QWidget* parent)
    : SelfDrawnButton(parent)
    , m_index(index)
    , m_model(model)
{
    setText(title);
    setAccessibleName(title);
    setFont(theme::tabFont());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    connect(this, &QAbstractButton::clicked, this, [this] { m_model->setMode(static_cast<Tab>(m_index)); });
    connect(m_model, &PackerModel::changed, this, [this](ModelChanges what) {
        if (what.testAnyFlags(ModelChange::Mode | ModelChange::Hover))
            sync();
    });
    m_selected = m_model->mode() == static_cast<Tab>(m_index);
    followHover();
}

bool TabButton::isSelected() const
{
    return m_selected;
}

void TabButton::sync()
{
    const bool selected = m_model->mode() == static_cast<Tab>(m_index);
    if (selected != m_selected) {
        m_selected = selected;
        update();
        QAccessibleEvent event(this, selected ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
        QAccessible::updateAccessibility(&event);
    }
    followHover();
}

void TabButton::keyPressEvent(QKeyEvent* event)
{
    if (auto* bar = qobject_cast<TabBar*>(parentWidget()); bar && bar->moveFrom(this, event->key()))
        return;
    SelfDrawnButton::keyPressEvent(event);
}

bool TabButton::hoveredInModel() const
{
    return m_model->hoverTab() == m_index;
}

void TabButton::setHoveredInModel(bool hovered)
{
    // Leaving clears whatever the flag names. Qt delivers the leave of one tab before the enter
    // of the next, so sliding along the row still ends with the new tab hovered.
    m_model->setHoverTab(hovered ? std::optional<int>(m_index) : std::nullopt);
}

TabColours TabButton::currentColours() const
{
    const TabColours rest = tabColours(m_selected, false);
    const TabColours hovered = tabColours(m_selected, true);
    const qreal t = m_fade.progress();
    return { theme::mix(rest.text, hovered.text, t), theme::mix(rest.fill, hovered.fill, t),
        theme::mix(rest.border, hovered.border, t) };
}

QSize TabButton::sizeHint() const
{
    const QFontMetrics fm(font());
    return { fm.horizontalAdvance(text()) + 16, fm.height() + 2 * theme::tabVerticalPadding };
}

QSize TabButton::minimumSizeHint() const
{
    return { 0, sizeHint().height() };
}

void TabButton::paintEvent(QPaintEvent*)
{
    const TabColours c = currentColours();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    QPainterPath shape;
    shape.addRoundedRect(r, theme::tabRadius, theme::tabRadius);
    p.setClipPath(shape);
    // The hovered fill is translucent white over the window, as the tab has no backing of its own.
    p.fillRect(r, c.fill);
    // The 1-point border lies just inside the edge, so the clip keeps all of it and it covers
    // whole pixels instead of smearing half a pixel over the window.
    p.setPen(QPen(c.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), theme::tabRadius - 0.5, theme::tabRadius - 0.5);
    p.setClipping(false);

    p.setPen(c.text);
    p.setFont(font());
    p.drawText(r, Qt::AlignCenter, text());
    if (showsFocusRing())
        theme::drawFocusRing(p, r, theme::tabRadius);
}

TabBar::TabBar(PackerModel* model, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(theme::tabSpacing);
    const QStringList names = titles();
    for (int i = 0; i < names.size(); ++i) {
        auto* tab = new TabButton(i, names[i], model, this);
        // What the mode sets, for the pointer and for screen readers alike.
        tab->setToolTip(hostTexts().modes[i]);
        tab->setAccessibleDescription(hostTexts().modes[i]);
        row->addWidget(tab, 1);
        m_tabs.append(tab);
    }
    setAccessibleName(tr("Packing mode"));
}

bool TabBar::moveFrom(TabButton* from, int key)
{
    const int last = static_cast<int>(m_tabs.size()) - 1;
    int to = -1;
    switch (key) {
    case Qt::Key_Left:
        to = std::max(from->index() - 1, 0);
        break;
    case Qt::Key_Right:
        to = std::min(from->index() + 1, last);
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    case Qt::Key_End:
        to = last;
        break;
    default:
        return false;
    }
    // As in the platform's own tab bars, the arrows select as they go (the panels are cheap to
    // show) and stop at the ends.
    TabButton* target = m_tabs[to];
    target->setFocus(Qt::TabFocusReason);
    target->click();
    return true;
}

QStringList TabBar::titles()
{
    return { tr("Classic"), tr("DX12 Metal"), tr("Steam Online"), tr("Library") };
}

} // namespace tolvan
