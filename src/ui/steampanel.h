#pragma once

#include "card.h"

class QLabel;

namespace tolvan {

class GoldButton;
class PackerModel;

// The Steam panel: a title, one line of explanation and the gold button that calls
// launchSteam() on every press. What happened is told by the status line.
class SteamPanel : public Card {
    Q_OBJECT

public:
    explicit SteamPanel(PackerModel* model, QWidget* parent = nullptr);

    GoldButton* steamButton() const { return m_button; }

private:
    GoldButton* m_button;
};

} // namespace tolvan
