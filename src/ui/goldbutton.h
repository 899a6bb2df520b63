#pragma once

#include "selfdrawnbutton.h"

#include <optional>

namespace tolvan {

class PackerModel;

// The gold action button of the Pack and Steam panels: a left-to-right gold gradient with black
// bold text, brightened by a white layer while the model's hoverBtn is set. Hovering writes
// hoverBtn; the two panels share the flag, and only one of them is on screen at a time.
class GoldButton : public SelfDrawnButton {
    Q_OBJECT

public:
    // sidePadding is the room left and right of the text; the Pack panel stretches its button
    // over the column instead.
    GoldButton(const QString& text, PackerModel* model, int sidePadding, QWidget* parent = nullptr);

    // Turns the button into a progress bar: the gold fills it from the left up to percent, over
    // a dimmed track, and the text says how far it is; screen readers hear the same through the
    // accessible description. None gives the plain button back.
    void setProgress(std::optional<int> percent);
    std::optional<int> progress() const { return m_progress; }
    // What the button says while it shows progress.
    static QString progressText(int percent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hoveredInModel() const override;
    void setHoveredInModel(bool hovered) override;

private:
    PackerModel* m_model;
    int m_sidePadding;
    std::optional<int> m_progress;
};

} // namespace tolvan
