#include "tabbar.h"

#include "theme.h"

#include "app/packermodel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace tolvan {

TabColours tabColours(bool selected, bool hovered)
{
    return TabColours{
        selected ? theme::tabTextSelected : theme::tabText,
        selected ? theme::tabFillSelected : (hovered ? theme::tabFillHovered : theme::tabFill),
        hovered ? theme::tabBorderHovered : (selected ? theme::tabBorderSelected : theme::tabBorder),
    };
}

TabButton::TabButton(int index, const QString& title, PackerModel* model, QWidget* parent)
    : SelfDrawnButton(parent), m_index(index), m_model(model)
{
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(tr("Tab"));
    setCheckable(true);
    setFont(theme::tabFont());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    connect(this, &QAbstractButton::clicked, this, [this] {
        m_model->setMode(static_cast<Mode>(m_index));
        // Clicking the selected tab toggles the check mark without a model change; put it back.
        sync();
    });
    connect(m_model, &PackerModel::changed, this, &TabButton::sync);
    sync();
}

bool TabButton::isSelected() const { return m_selected; }

void TabButton::sync()
{
    const bool selected = m_model->mode() == static_cast<Mode>(m_index);
    if (selected != m_selected) {
        m_selected = selected;
        update();
    }
    if (isChecked() != selected)
        setChecked(selected);
    followHover();
}

bool TabButton::hoveredInModel() const { return m_model->hoverTab() == m_index; }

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
    return {theme::mix(rest.text, hovered.text, t), theme::mix(rest.fill, hovered.fill, t),
            theme::mix(rest.border, hovered.border, t)};
}

QSize TabButton::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 16, fm.height() + 2 * theme::tabVerticalPadding};
}

QSize TabButton::minimumSizeHint() const { return {0, sizeHint().height()}; }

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

TabBar::TabBar(PackerModel* model, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(theme::tabSpacing);
    const QStringList names = titles();
    for (int i = 0; i < names.size(); ++i) {
        auto* tab = new TabButton(i, names[i], model, this);
        row->addWidget(tab, 1);
        m_tabs.append(tab);
    }
    setAccessibleName(tr("Packing mode"));
}

QStringList TabBar::titles()
{
    return {tr("Classic"), tr("DX12 Metal"), tr("Steam Online"), tr("Library")};
}

}  // namespace tolvan
