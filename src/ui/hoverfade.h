#pragma once

#include <QObject>
#include <QVariantAnimation>

namespace tolvan {

// How far a control's colours have moved towards their hovered look: 0 not hovered, 1 hovered.
// The model holds the hover flag; a view hands each new flag to setTarget() and paints with
// progress(), so the colours fade over 120 ms with an ease-out curve instead of jumping.
class HoverFade : public QObject {
    Q_OBJECT

public:
    explicit HoverFade(QObject* parent = nullptr);

    // Starts a fade towards the flag when it differs from the last one given. Cheap to call
    // with the same flag again and again (every model change does).
    void setTarget(bool hovered);
    // Jumps to the flag without a fade: for a control that was not on screen while it changed.
    void jumpTo(bool hovered);

    bool target() const { return m_target; }
    qreal progress() const { return m_progress; }
    bool isRunning() const { return m_animation.state() == QAbstractAnimation::Running; }

signals:
    void progressed();

private:
    QVariantAnimation m_animation;
    bool m_target = false;
    qreal m_progress = 0;
};

} // namespace tolvan
