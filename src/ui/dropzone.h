#pragma once

#include "selfdrawnbutton.h"

#include <QColor>

namespace tolvan {

class FilePicker;
class PackerModel;

struct DropZoneColours {
    QColor fill;
    QColor outline;
};

// Fill and outline of the drop zone: the pointer wins over a chosen file.
DropZoneColours dropZoneColours(bool hovered, bool fileChosen);

// The large card where an executable is dropped or, on a click (or Space/Enter), picked. Shows
// the chosen file's name and the packing mode. Hovering writes hoverDrop; a drag passing over
// does not count as hovering.
class DropZone : public SelfDrawnButton {
    Q_OBJECT

public:
    DropZone(PackerModel* model, FilePicker* picker, QWidget* parent = nullptr);

    QString title() const;
    QString modeLabel() const;
    DropZoneColours currentColours() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hoveredInModel() const override;
    void setHoveredInModel(bool hovered) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void sync();
    void pick();

    PackerModel* m_model;
    FilePicker* m_picker;
    QString m_title;
    QString m_modeLabel;
    bool m_chosen = false;
};

} // namespace tolvan
