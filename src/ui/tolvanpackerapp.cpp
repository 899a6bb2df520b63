#include "tolvanpackerapp.h"

#include "appicon.h"
#include "contentview.h"
#include "theme.h"

#include "app/services.h"
#include "base/hostplatform.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace tolvan {

bool TolvanPackerApp::hasDisplay()
{
    // The Mac always has its window server; elsewhere a display is named by the environment.
    if (hostPlatform() == HostPlatform::MacOS)
        return true;
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

int TolvanPackerApp::run(int argc, char** argv, const std::function<void(ContentView&)>& onShown)
{
    if (!hasDisplay()) {
        std::fputs("tolvanpacker: no display found (set DISPLAY or WAYLAND_DISPLAY)\n", stderr);
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TolvanPacker"));
    QApplication::setApplicationDisplayName(QStringLiteral("TolvanPacker"));
    QApplication::setApplicationVersion(QStringLiteral(TOLVAN_VERSION));
    // Lets Wayland compositors and docks match the window to tolvanpacker.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("tolvanpacker"));
    theme::applyApplicationAppearance(app);

    Result<Services> services = Services::forCurrentUser();
    if (!services) {
        // Without a home folder there is no Desktop to pack onto: say so where the user looks.
        std::fprintf(stderr, "tolvanpacker: %s\n", qPrintable(services.error().reason));
        QMessageBox::critical(nullptr, QApplication::applicationDisplayName(),
            QApplication::translate("TolvanPackerApp", "TolvanPacker cannot start: %1.").arg(services.error().reason));
        return 1;
    }
    ContentView window(std::move(*services));
    window.resize(860, 600);
    setWindowIconAfterFirstFrame(window);
    window.show();
    // Once the loop runs, bring the window to the front even if another application has it.
    // (Offscreen and minimal platforms have no front to come to, and complain when asked.)
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        QTimer::singleShot(0, &window, [&window] {
            window.raise();
            window.activateWindow();
        });
    }
    if (onShown)
        onShown(window);
    return QApplication::exec();
}

} // namespace tolvan
