#include "windowraiser.h"

namespace tolvan {

namespace {

// Wine's windows on macOS are its own Cocoa windows, and no pager interface reaches them.
class NoWindowRaiser final : public WindowRaiser {
public:
    bool canRaise(const QWidget*) const override { return false; }
    bool raise(const QList<qint64>&, const QWidget*) override { return false; }
};

} // namespace

std::unique_ptr<WindowRaiser> WindowRaiser::forThisPlatform()
{
    return std::make_unique<NoWindowRaiser>();
}

} // namespace tolvan
