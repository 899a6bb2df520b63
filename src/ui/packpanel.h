#pragma once

#include <QWidget>

class QLineEdit;
class QTimer;

namespace tolvan {

class DropZone;
class FilePicker;
class GoldButton;
class PackerModel;

// The Pack panel: the drop zone, the App Name field bound both ways to appName, and the gold
// pack button, which always calls pack() (the model says when nothing is chosen).
class PackPanel : public QWidget {
    Q_OBJECT

public:
    PackPanel(PackerModel* model, FilePicker* picker, QWidget* parent = nullptr);

    DropZone* dropZone() const { return m_dropZone; }
    QLineEdit* nameField() const { return m_nameField; }
    GoldButton* packButton() const { return m_packButton; }

    // How long a pack runs before its progress is shown: a pack that ends sooner would only
    // make the button flicker.
    static constexpr int kProgressDelayMs = 250;

private:
    void sync();

    PackerModel* m_model;
    DropZone* m_dropZone;
    QLineEdit* m_nameField;
    GoldButton* m_packButton;
    QTimer* m_progressDelay;
};

}  // namespace tolvan
