#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tolvan {

class PackerModel;

// Under the status line while the Wine runtime or the Steam installer downloads: a bar with the
// bytes of the total, the percentage and the speed (the same figures are its accessible value),
// and a Stop button (Space, Enter, or Escape while it has the focus) that stops the download.
// After a download failed it tells why, for as long as the status line speaks of that failure.
// Hidden otherwise. A pure view of the model.
class DownloadBar : public QWidget {
    Q_OBJECT

public:
    explicit DownloadBar(PackerModel* model, QWidget* parent = nullptr);

    QProgressBar* bar() const { return m_bar; }
    QPushButton* stopButton() const { return m_stop; }
    QLabel* reasonLabel() const { return m_reason; }

    // Reads the model again.
    void sync();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PackerModel* m_model;
    QProgressBar* m_bar;
    QPushButton* m_stop;
    QLabel* m_reason;
};

} // namespace tolvan
