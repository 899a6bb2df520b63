#include "librarydelegate.h"

#include "librarymodel.h"
#include "theme.h"

#include <QCoreApplication>
#include <QPainter>

namespace tolvan {

namespace {

constexpr int iconGap = 8;      // between the icon and the name
constexpr int controlGap = 8;   // between the name and a button, and between buttons
constexpr int buttonPadX = 12;  // text to button edge, each side
constexpr int buttonPadY = 4;

// A filled button of the row: lighter under the pointer, darker while pressed, with the focus
// ring when the keyboard is on it.
void paintButton(QPainter& p, const QRect& rect, const QString& text, bool hovered, bool pressed, bool focused)
{
    QColor fill = theme::launchTint;
    if (pressed)
        fill = fill.darker(120);
    else if (hovered)
        fill = fill.lighter(112);
    const QRectF r(rect);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, theme::launchRadius, theme::launchRadius);
    p.setPen(Qt::black);
    p.setFont(theme::launchFont());
    p.drawText(rect, Qt::AlignCenter, text);
    if (focused)
        theme::drawFocusRing(p, r, theme::launchRadius);
}

}  // namespace

QRect RowGeometry::rectOf(RowControl control) const
{
    for (const auto& [kind, rect] : controls)
        if (kind == control)
            return rect;
    return {};
}

std::optional<RowControl> RowGeometry::controlAt(QPoint pos) const
{
    for (const auto& [kind, rect] : controls)
        if (rect.contains(pos))
            return kind;
    return std::nullopt;
}

LibraryDelegate::LibraryDelegate(const RowInteraction* interaction, QObject* parent)
    : QStyledItemDelegate(parent), m_interaction(interaction)
{
}

QList<RowControl> LibraryDelegate::controlsOf(const QModelIndex&) { return {RowControl::Launch}; }

QString LibraryDelegate::textOf(RowControl control)
{
    switch (control) {
    case RowControl::Launch:
        return QCoreApplication::translate("LibraryPanel", "Launch");
    }
    return {};
}

QString LibraryDelegate::accessibleNameOf(RowControl control, const QString& appName)
{
    switch (control) {
    case RowControl::Launch:
        return QCoreApplication::translate("LibraryPanel", "Launch %1").arg(appName);
    }
    return {};
}

int LibraryDelegate::iconSide() { return 24; }

QSize LibraryDelegate::buttonSize(RowControl control) const
{
    const QFontMetrics fm(theme::launchFont());
    return {fm.horizontalAdvance(textOf(control)) + 2 * buttonPadX, fm.height() + 2 * buttonPadY};
}

RowGeometry LibraryDelegate::geometry(const QRect& itemRect, const QModelIndex& index) const
{
    RowGeometry g;
    g.backing = itemRect.adjusted(0, 0, 0, -theme::librarySpacing);
    const QRect inner = g.backing.adjusted(theme::rowInset, theme::rowInset, -theme::rowInset, -theme::rowInset);
    const int mid = inner.center().y();

    // Buttons from the right edge leftwards, then listed left to right.
    int right = inner.right() + 1;
    const QList<RowControl> kinds = controlsOf(index);
    g.controls.resize(kinds.size());
    for (qsizetype i = kinds.size() - 1; i >= 0; --i) {
        const QSize size = buttonSize(kinds[i]);
        const QRect rect(right - size.width(), mid - size.height() / 2, size.width(), size.height());
        g.controls[i] = {kinds[i], rect};
        right = rect.left() - controlGap;
    }

    const int side = iconSide();
    g.icon = QRect(inner.left(), mid - side / 2, side, side);
    const int nameLeft = g.icon.right() + 1 + iconGap;
    g.name = QRect(nameLeft, inner.top(), std::max(0, right - nameLeft), inner.height());
    return g;
}

QSize LibraryDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    int content = iconSide();
    content = std::max(content, QFontMetrics(theme::rowNameFont()).height());
    for (const RowControl control : controlsOf(index))
        content = std::max(content, buttonSize(control).height());
    return {0, content + 2 * theme::rowInset + theme::librarySpacing};
}

void LibraryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const RowGeometry g = geometry(option.rect, index);

    p.setPen(Qt::NoPen);
    p.setBrush(theme::rowBackground);
    p.drawRoundedRect(QRectF(g.backing), theme::controlRadius, theme::controlRadius);

    QImage icon = index.data(LibraryModel::IconRole).value<QImage>();
    if (!icon.isNull()) {
        icon.setDevicePixelRatio(qreal(icon.width()) / g.icon.width());
        p.drawImage(g.icon.topLeft(), icon);
    }

    // Names are shown as they are, never as markup, on one line, elided when too long.
    const QString name = index.data(LibraryModel::NameRole).toString();
    p.setFont(theme::rowNameFont());
    p.setPen(theme::titleText);
    const QFontMetrics fm(p.font());
    QString shown = name;
    shown.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    p.drawText(g.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(shown, Qt::ElideRight, g.name.width()));

    const int row = index.row();
    const RowInteraction& at = *m_interaction;
    for (const auto& [control, rect] : g.controls) {
        const bool hovered = at.hoveredRow == row && at.hoveredControl == control;
        const bool pressed = at.pressedRow == row && at.pressedControl == control && hovered;
        // The view marks its current row with HasFocus only while it has the focus itself.
        const bool focused = at.showFocus && (option.state & QStyle::State_HasFocus) && at.focusControl == control;
        paintButton(p, rect, textOf(control), hovered, pressed, focused);
    }
    p.restore();
}

}  // namespace tolvan
