/*
 * A stateless raiser that refuses every request, handed out through a factory.
 */
#include "windowraiser.h"

namespace tolvan {

namespace {

class NoWindowRaiser final : public WindowRaiser {
public:
    bool canRaise(const QWidget*) const override { return false; }
    // Reads neither argument, so the widget may be null.
    bool raise(const QList<qint64>&, const QWidget*) override { return false; }
};

} // namespace

std::unique_ptr<WindowRaiser> WindowRaiser::none()
{
    return std::make_unique<NoWindowRaiser>();
}

} // namespace tolvan
