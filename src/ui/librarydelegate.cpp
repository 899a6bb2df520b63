/*
 * Works out where everything in a Library row lies, puts its last run into words and paints it.
 * geometry() is the one source of positions: paint() and nameFits() both take their rectangles
 * from it. It asks controlsOf() for the buttons, which in turn asks runWentWrong(), so a changed
 * run state can change a row's layout as well as its text. The hover, press and focus state
 * belongs to the view and is read through a pointer at paint time, so the view has to repaint a
 * row after changing it.
 */
#include "librarydelegate.h"

#include "librarymodel.h"
#include "theme.h"

#include "core/programcheck.h"

#include <QCoreApplication>
#include <QPainter>

#include <cstring>

namespace tolvan {

namespace {

// These gaps and paddings are used by both buttonSize() and geometry(), in logical pixels. A
// change here moves the painted buttons and their clickable areas together.
constexpr int iconGap = 8; // between the icon and the name
constexpr int controlGap = 8; // between the name and a button, and between buttons
constexpr int buttonPadX = 12; // text to button edge, each side
constexpr int buttonPadY = 4;

// A filled button of the row: lighter under the pointer, darker while pressed, with the focus
// ring when the keyboard is on it. Launch is gold; the others are quiet beside it.
void paintButton(QPainter& p, const QRect& rect, RowControl control, bool hovered, bool pressed, bool focused)
{
    // The gold fill and black text belong to Launch alone; Log and Menu share the quiet fill and
    // the title colour.
    const bool primary = control == RowControl::Launch;
    QColor fill = primary ? theme::launchTint : theme::rowButtonFill;
    // Pressed is tested first because paint() passes pressed only together with hovered; the other
    // way round the darker shade would never show.
    if (pressed)
        fill = fill.darker(120);
    else if (hovered)
        fill = fill.lighter(112);
    const QRectF r(rect);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, theme::launchRadius, theme::launchRadius);
    if (control == RowControl::Menu) {
        // Three dots: the common sign for "more".
        const qreal dot = 1.6;
        // With a step of 5 and a radius of 1.6, each dot is 3.2 wide and 1.8 is left between
        // neighbours. The pen is still off here, so the dots get no outline.
        const QPointF mid = r.center();
        p.setBrush(theme::titleText);
        for (const int i : { -1, 0, 1 })
            p.drawEllipse(QPointF(mid.x() + i * 5.0, mid.y()), dot, dot);
    } else {
        p.setPen(primary ? QColor(Qt::black) : theme::titleText);
        p.setFont(theme::launchFont());
        p.drawText(rect, Qt::AlignCenter, LibraryDelegate::textOf(control));
    }
    if (focused)
        theme::drawFocusRing(p, r, theme::launchRadius);
}

} // namespace

QRect RowGeometry::rectOf(RowControl control) const
{
    // A row has two or three controls, so a plain search is enough. A missing one, such as Log
    // after a good run, gives an empty rectangle that contains no point.
    for (const auto& [kind, rect] : controls)
        if (kind == control)
            return rect;
    return {};
}

std::optional<RowControl> RowGeometry::controlAt(QPoint pos) const
{
    // geometry() keeps a gap between the buttons, so at most one contains pos. A point in a gap,
    // on the icon or on the name gives no control.
    for (const auto& [kind, rect] : controls)
        if (rect.contains(pos))
            return kind;
    return std::nullopt;
}

// The interaction state is borrowed, not owned. paint() dereferences it without a check, so it
// must not be null and must outlive the painting.
LibraryDelegate::LibraryDelegate(const RowInteraction* interaction, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_interaction(interaction)
{
}

QList<RowControl> LibraryDelegate::controlsOf(const QModelIndex& index)
{
    // Log goes first because geometry() places buttons from the right edge: when Log appears,
    // Launch and Menu stay where they are and only the name gets narrower.
    if (runWentWrong(index))
        return { RowControl::Log, RowControl::Launch, RowControl::Menu };
    return { RowControl::Launch, RowControl::Menu };
}

QString LibraryDelegate::textOf(RowControl control)
{
    // There is no default case, so a compiler that checks enum switches can point out a control
    // added without a text here.
    switch (control) {
    case RowControl::Log:
        return QCoreApplication::translate("LibraryPanel", "Log");
    case RowControl::Launch:
        return QCoreApplication::translate("LibraryPanel", "Launch");
    case RowControl::Menu:
        return QCoreApplication::translate("LibraryPanel", "More");
    }
    return {};
}

QString LibraryDelegate::accessibleNameOf(RowControl control, const QString& appName)
{
    switch (control) {
    case RowControl::Log:
        return QCoreApplication::translate("LibraryPanel", "Show log of %1").arg(appName);
    case RowControl::Launch:
        return QCoreApplication::translate("LibraryPanel", "Launch %1").arg(appName);
    case RowControl::Menu:
        return QCoreApplication::translate("LibraryPanel", "Actions for %1").arg(appName);
    }
    return {};
}

namespace {

QString timeText(const QDateTime& when, const QDateTime& now)
{
    // Both times are made local before their dates are compared, so the day changes at local
    // midnight. A run that ended at 23:50 shows as 23:50 until then, and with its date in front
    // ten minutes later.
    const QDateTime local = when.toLocalTime();
    if (local.date() == now.toLocalTime().date())
        return local.toString(QStringLiteral("HH:mm"));
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

QString LibraryDelegate::runStateText(const RunState& state, const QDateTime& now)
{
    // The order of the tests within a kind decides the words. For an exit: a requested stop, then
    // a reason it can't start, then a crash, and last the status. A run with a crash text and
    // status 0 therefore reads as crashed, not as quit.
    switch (state.kind) {
    case RunState::Kind::None:
        return {};
    case RunState::Kind::Running:
        // Until the helper has written its state, the program has not started yet.
        if (state.pid == 0 || !state.started.isValid())
            return tr("Starting…");
        return tr("Running since %1").arg(timeText(state.started, now));
    case RunState::Kind::Exited:
        // A stop the user asked for is no failure to explain.
        if (state.stopped)
            return tr("Stopped at %1").arg(timeText(state.ended, now));
        if (!state.cannotStart.isEmpty())
            return tr("Can't start: %1").arg(state.cannotStart);
        if (!state.crash.isEmpty())
            return tr("Crashed at %1").arg(timeText(state.ended, now));
        if (state.status == 0)
            return tr("Quit at %1").arg(timeText(state.ended, now));
        // The cast turns a negative status into the unsigned 32-bit code the lookup takes:
        // -1073741819 is looked up as 0xC0000005. The words and the time go into one arg() call,
        // so a percent sign in the words is not taken for a placeholder.
        if (const QString words = ntStatusWords(quint32(state.status)); !words.isEmpty())
            return tr("Exited with status %1: %2, at %3").arg(state.status).arg(words, timeText(state.ended, now));
        return tr("Exited with status %1 at %2").arg(state.status).arg(timeText(state.ended, now));
    case RunState::Kind::Killed: {
        // A stop the user asked for is no failure to explain.
        if (state.stopped)
            return tr("Stopped at %1").arg(timeText(state.ended, now));
        if (!state.cannotStart.isEmpty())
            return tr("Can't start: %1").arg(state.cannotStart);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 32)
        // The function returns null for a number it does not know, and the text then falls back to
        // the number as well. Signal 11 gives "SIGSEGV (signal 11)", or just "signal 11" without a
        // short name.
        const char* abbreviation = ::sigabbrev_np(state.signal);
#else
        const char* abbreviation = nullptr; // the number alone, where libc has no short names
#endif
        const QString signal = abbreviation ? QStringLiteral("SIG") + QString::fromLatin1(abbreviation)
                + QStringLiteral(" (signal %1)").arg(state.signal)
                                            : QStringLiteral("signal %1").arg(state.signal);
        return tr("Killed by %1 at %2").arg(signal, timeText(state.ended, now));
    }
    case RunState::Kind::Failed:
        return tr("Could not start: %1").arg(state.error);
    case RunState::Kind::Lost:
        return tr("Ended; how is not known (its watcher was stopped)");
    }
    return {};
}

QString LibraryDelegate::runStateText(const QModelIndex& index)
{
    const QVariant value = index.data(LibraryModel::RunStateRole);
    // An app with no recorded run has an invalid value here, which cannot be converted and so
    // gives an empty text; the row then shows its name alone.
    if (!value.canConvert<RunState>())
        return {};
    return runStateText(value.value<RunState>(), QDateTime::currentDateTime());
}

bool LibraryDelegate::runWentWrong(const QModelIndex& index)
{
    const QVariant value = index.data(LibraryModel::RunStateRole);
    if (!value.canConvert<RunState>())
        return false;
    const RunState state = value.value<RunState>();
    switch (state.kind) {
    case RunState::Kind::Exited:
        // The crash text counts even with status 0, since a program can leave a crash behind and
        // still report success. A requested stop is not an error, whatever the status.
        return !state.stopped && (state.status != 0 || !state.crash.isEmpty());
    case RunState::Kind::Killed:
        return !state.stopped;
    case RunState::Kind::Failed:
    case RunState::Kind::Lost:
        return true;
    case RunState::Kind::None:
    case RunState::Kind::Running:
        return false;
    }
    return false;
}

int LibraryDelegate::iconSide()
{
    return 24;
}

QSize LibraryDelegate::buttonSize(RowControl control) const
{
    // The height comes from the button font for every control, so all buttons of a row are equally
    // high. Menu is sized from that height, not from its text, because dots are painted in its
    // place: a font height of 16 gives 24, and a Menu button of 32 by 24.
    const QFontMetrics fm(theme::launchFont());
    const int height = fm.height() + 2 * buttonPadY;
    if (control == RowControl::Menu)
        return { height + 8, height };
    return { fm.horizontalAdvance(textOf(control)) + 2 * buttonPadX, height };
}

RowGeometry LibraryDelegate::geometry(const QRect& itemRect, const QModelIndex& index) const
{
    RowGeometry g;
    // The gap under the row belongs to the item rectangle but not to the backing. sizeHint() adds
    // this same spacing and the two insets, so the two must change together.
    g.backing = itemRect.adjusted(0, 0, 0, -theme::librarySpacing);
    const QRect inner = g.backing.adjusted(theme::rowInset, theme::rowInset, -theme::rowInset, -theme::rowInset);
    const int mid = inner.center().y();

    // Buttons from the right edge leftwards, then listed left to right.
    int right = inner.right() + 1;
    const QList<RowControl> kinds = controlsOf(index);
    g.controls.resize(kinds.size());
    // right is one past the last free pixel, as QRect::right() is the last pixel itself. If inner
    // ends at 299, right starts at 300; a Menu button 32 wide takes 268 to 299, and right becomes
    // 260. A Launch button 60 wide then takes 200 to 259.
    for (qsizetype i = kinds.size() - 1; i >= 0; --i) {
        const QSize size = buttonSize(kinds[i]);
        const QRect rect(right - size.width(), mid - size.height() / 2, size.width(), size.height());
        g.controls[i] = { kinds[i], rect };
        right = rect.left() - controlGap;
    }

    const int side = iconSide();
    g.icon = QRect(inner.left(), mid - side / 2, side, side);
    const int nameLeft = g.icon.right() + 1 + iconGap;
    // The loop has already taken the gap off right, so the name ends clear of the leftmost button.
    // In a very narrow row the width stops at 0 instead of going negative.
    g.name = QRect(nameLeft, inner.top(), std::max(0, right - nameLeft), inner.height());
    return g;
}

QString LibraryDelegate::name(const QModelIndex& index)
{
    QString shown = index.data(LibraryModel::NameRole).toString();
    shown.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return shown;
}

bool LibraryDelegate::nameFits(const QRect& itemRect, const QModelIndex& index) const
{
    const RowGeometry g = geometry(itemRect, index);
    // Measured with the same font and width that paint() elides with, so a name that fits here is
    // painted uncut.
    const QRect line = textLines(g.name, !runStateText(index).isEmpty()).name;
    return QFontMetrics(theme::rowNameFont()).horizontalAdvance(name(index)) <= line.width();
}

LibraryDelegate::TextLines LibraryDelegate::textLines(const QRect& nameArea, bool withState)
{
    TextLines lines { nameArea, QRect() };
    if (!withState)
        return lines;
    // The two lines together are centred on the row, as the name alone is.
    const int nameHeight = QFontMetrics(theme::rowNameFont()).height();
    const int stateHeight = QFontMetrics(theme::captionFont()).height();
    // In an area 40 high with lines of 18 and 14, the 8 left over is halved and the name starts 4
    // below the top.
    const int top = nameArea.top() + (nameArea.height() - nameHeight - stateHeight) / 2;
    lines.name = QRect(nameArea.left(), top, nameArea.width(), nameHeight);
    lines.state = QRect(nameArea.left(), top + nameHeight, nameArea.width(), stateHeight);
    return lines;
}

QSize LibraryDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    int content = iconSide();
    // Room for the run state's line always: a row does not grow when its app starts.
    content
        = std::max(content, QFontMetrics(theme::rowNameFont()).height() + QFontMetrics(theme::captionFont()).height());
    for (const RowControl control : controlsOf(index))
        content = std::max(content, buttonSize(control).height());
    // The width is given as 0, so only the height carries a wish: the tallest of icon, both text
    // lines and buttons, plus what geometry() takes off again.
    return { 0, content + 2 * theme::rowInset + theme::librarySpacing };
}

void LibraryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QPainter& p = *painter;
    // The view uses the same painter for other rows, so the pen, brush, font and hints set here
    // are put back at the end.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const RowGeometry g = geometry(option.rect, index);

    p.setPen(Qt::NoPen);
    p.setBrush(theme::rowBackground);
    p.drawRoundedRect(QRectF(g.backing), theme::controlRadius, theme::controlRadius);

    QImage icon = index.data(LibraryModel::IconRole).value<QImage>();
    if (!icon.isNull()) {
        // Makes the image as wide as the icon's rectangle whatever its pixel count: 48 pixels over
        // 24 gives a ratio of 2, so every pixel is used on a dense screen.
        icon.setDevicePixelRatio(qreal(icon.width()) / g.icon.width());
        p.drawImage(g.icon.topLeft(), icon);
    }

    // Names are shown as they are, never as markup, on one line, elided only when longer than the
    // room left of the buttons. The run state is a smaller second line under the name, so it
    // never takes the name's room.
    QString shown = name(index);
    QString state = runStateText(index);
    // The state can contain an error text from elsewhere, and a line break in it would not fit the
    // single line.
    state.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QFontMetrics fm(theme::rowNameFont());
    const QFontMetrics stateFm(theme::captionFont());
    const TextLines lines = textLines(g.name, !state.isEmpty());
    p.setFont(theme::rowNameFont());
    p.setPen(theme::titleText);
    p.drawText(lines.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        fm.elidedText(shown, Qt::ElideRight, lines.name.width()));
    if (!state.isEmpty()) {
        p.setFont(theme::captionFont());
        p.setPen(runWentWrong(index) ? theme::runFailedText : theme::secondaryText);
        p.drawText(lines.state, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            stateFm.elidedText(state, Qt::ElideRight, lines.state.width()));
    }

    const int row = index.row();
    const RowInteraction& at = *m_interaction;
    for (const auto& [control, rect] : g.controls) {
        // The control fields hold Launch even when nothing is hovered or pressed, so they count
        // only where the row number matches. Pressed also needs hovered: dragging off a held
        // button shows it released.
        const bool hovered = at.hoveredRow == row && at.hoveredControl == control;
        const bool pressed = at.pressedRow == row && at.pressedControl == control && hovered;
        // The view marks its current row with HasFocus only while it has the focus itself.
        const bool focused = at.showFocus && (option.state & QStyle::State_HasFocus) && at.focusControl == control;
        paintButton(p, rect, control, hovered, pressed, focused);
    }
    p.restore();
}

} // namespace tolvan
