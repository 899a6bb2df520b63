#include "dropzone.h"

#include "choosing.h"
#include "filepicker.h"
#include "theme.h"

#include "packermodel.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

namespace tolvan {

DropZoneColours dropZoneColours(bool hovered, bool fileChosen)
{
    if (hovered)
        return { theme::dropFillHovered, theme::dropOutlineHovered };
    return { theme::dropFill, fileChosen ? theme::dropOutlineChosen : theme::dropOutline };
}

DropZone::DropZone(PackerModel* model, FilePicker* picker, QWidget* parent)
    : SelfDrawnButton(parent)
    , m_model(model)
    , m_picker(picker)
{
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(this, &QAbstractButton::clicked, this, &DropZone::pick);
    connect(m_model, &PackerModel::changed, this, [this](ModelChanges what) {
        if (what.testAnyFlags(ModelChange::Choice | ModelChange::Mode | ModelChange::Hover))
            sync();
    });
    sync();
}

QString DropZone::title() const
{
    return m_title;
}
QString DropZone::modeLabel() const
{
    return m_modeLabel;
}

void DropZone::sync()
{
    const QUrl exe = m_model->exeURL();
    const bool chosen = !exe.isEmpty();
    // The file name is shown as it is, whatever it holds; only the fixed texts are translated.
    const QString title = chosen ? lastPathComponent(exe) : tr("Drop .exe file here");
    const QString label = m_model->mode() == Tab::Dx12Metal ? tr("DX12 + Metal") : tr("Classic Mode");
    if (title != m_title || label != m_modeLabel || chosen != m_chosen) {
        m_title = title;
        m_modeLabel = label;
        m_chosen = chosen;
        setText(title);
        setAccessibleName(chosen ? tr("Executable: %1").arg(title) : title);
        // The mode line is drawn inside the zone; a screen reader hears it with the hint.
        setAccessibleDescription(
            label + QStringLiteral(". ") + tr("Press to choose a Windows executable, or drop a file here"));
        update();
    }
    followHover();
}

DropZoneColours DropZone::currentColours() const
{
    const DropZoneColours rest = dropZoneColours(false, m_chosen);
    const DropZoneColours hovered = dropZoneColours(true, m_chosen);
    const qreal t = m_fade.progress();
    return { theme::mix(rest.fill, hovered.fill, t), theme::mix(rest.outline, hovered.outline, t) };
}

QSize DropZone::sizeHint() const
{
    return { 400, 200 };
}

QSize DropZone::minimumSizeHint() const
{
    const QFontMetrics title(theme::dropTitleFont());
    const QFontMetrics label(theme::dropModeFont());
    return { 200, title.height() + theme::dropTextSpacing + label.height() + 24 };
}

void DropZone::paintEvent(QPaintEvent*)
{
    const DropZoneColours c = currentColours();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The fill covers the whole zone; the outline goes over it, inset by half its width so all
    // of it stays inside the widget.
    const QRectF whole = rect();
    p.setPen(Qt::NoPen);
    p.setBrush(c.fill);
    p.drawRoundedRect(whole, theme::cardRadius, theme::cardRadius);
    const qreal half = theme::dropOutlineWidth / 2;
    p.setPen(QPen(c.outline, theme::dropOutlineWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(whole.adjusted(half, half, -half, -half), theme::cardRadius - half, theme::cardRadius - half);

    const QFont titleFont = theme::dropTitleFont();
    const QFont labelFont = theme::dropModeFont();
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics labelMetrics(labelFont);
    const int textHeight = titleMetrics.height() + theme::dropTextSpacing + labelMetrics.height();
    const int top = (height() - textHeight) / 2;
    const int side = 16;
    const QRect titleRect(side, top, width() - 2 * side, titleMetrics.height());
    const QRect labelRect(
        side, titleRect.bottom() + 1 + theme::dropTextSpacing, width() - 2 * side, labelMetrics.height());
    p.setFont(titleFont);
    p.setPen(Qt::white);
    p.drawText(titleRect, Qt::AlignCenter, titleMetrics.elidedText(m_title, Qt::ElideMiddle, titleRect.width()));
    p.setFont(labelFont);
    p.setPen(theme::dropModeLabel);
    p.drawText(labelRect, Qt::AlignCenter, m_modeLabel);

    if (showsFocusRing())
        theme::drawFocusRing(p, QRectF(rect()).adjusted(2, 2, -2, -2), theme::cardRadius - 2);
}

bool DropZone::hoveredInModel() const
{
    return m_model->hoverDrop();
}

void DropZone::setHoveredInModel(bool hovered)
{
    m_model->setHoverDrop(hovered);
}

void DropZone::pick()
{
    if (!m_picker)
        return;
    const std::optional<QString> path = m_picker->pickExecutable(window());
    // When the picker's window goes, the window system does not always hand the activation
    // back (without a window manager it never does), and a key pressed then would go nowhere.
    // Take it back, with the focus where the user left it; its ring shows as it did before.
    window()->activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
    if (path)
        chooseExecutable(*m_model, QUrl::fromLocalFile(*path));
}

void DropZone::dragEnterEvent(QDragEnterEvent* event)
{
    dragMoveEvent(event);
}

// Only drags that carry URLs are taken; the hover highlight does not follow a drag.
void DropZone::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void DropZone::dropEvent(QDropEvent* event)
{
    if (!dropUrls(*m_model, event->mimeData()->urls())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

} // namespace tolvan
