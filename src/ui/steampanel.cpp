/*
 * Builds the whole panel in its constructor: a column centred in the card, whose button signals
 * the model directly, so the panel needs no slot or state of its own beyond the button pointer.
 */
#include "steampanel.h"

#include "goldbutton.h"
#include "platformtexts.h"
#include "theme.h"

#include "packermodel.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tolvan {

SteamPanel::SteamPanel(PackerModel* model, QWidget* parent)
    : Card(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // This stretch and the equal one added last share the spare height, which keeps the column in
    // the vertical middle.
    outer->addStretch(1);

    // Made without a parent because outer takes ownership in addLayout below.
    auto* stack = new QVBoxLayout;
    stack->setSpacing(theme::columnSpacing);

    auto* title = new QLabel(tr("Steam Online + DirectX 12 Metal"), this);
    title->setFont(theme::headlineFont());
    theme::setTextColour(title, theme::titleText);
    title->setAlignment(Qt::AlignCenter);
    stack->addWidget(title, 0, Qt::AlignHCenter);

    auto* explanation = new QLabel(hostTexts().steamLine, this);
    explanation->setFont(theme::captionFont());
    theme::setTextColour(explanation, theme::secondaryText);
    explanation->setAlignment(Qt::AlignCenter);
    stack->addWidget(explanation, 0, Qt::AlignHCenter);

    m_button = new GoldButton(tr("Open Steam Tolvan.app"), model, theme::steamButtonSidePadding, this);
    // Fixed both ways holds the button at its size hint however large the card grows.
    m_button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Focus goes straight to the button, past the panel's text: readers hear that text with it.
    m_button->setAccessibleDescription(explanation->text());
    // Qt drops this connection when either the button or the model is destroyed.
    connect(m_button, &QAbstractButton::clicked, model, &PackerModel::launchSteam);
    stack->addWidget(m_button, 0, Qt::AlignHCenter);

    outer->addLayout(stack);
    outer->addStretch(1);
}

} // namespace tolvan
