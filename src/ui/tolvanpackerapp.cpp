#include "tolvanpackerapp.h"

#include "applicationicon.h"
#include "choosing.h"
#include "contentview.h"
#include "singlewindow.h"
#include "theme.h"

#include "base/fsname.h"
#include "base/hostplatform.h"
#include "core/services.h"
#include "packermodel.h"

#include <QApplication>
#include <QFileOpenEvent>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tolvan {

namespace {

// Whether the window can be raised: offscreen and minimal platforms have no front to come to,
// and complain when asked.
bool canComeToFront()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void bringToFront(ContentView& window)
{
    // The installer's window has the user while an install runs; ours never comes over it.
    if (!canComeToFront() || window.store()->isInstalling())
        return;
    if (window.isMinimized())
        window.showNormal();
    window.raise();
    window.activateWindow();
}

QString currentFolder()
{
    QByteArray buffer(4096, '\0');
    while (::getcwd(buffer.data(), size_t(buffer.size())) == nullptr) {
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return decodeFsName(QByteArrayView(buffer.constData(), qsizetype(std::strlen(buffer.constData()))));
}

// The Finder hands files to a running application as events, at start and later (a drop on the
// Dock icon, "Open With"); each is taken as a drop on the window.
class FileOpenFilter : public QObject {
public:
    explicit FileOpenFilter(ContentView& window)
        : QObject(&window)
        , m_window(window)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::FileOpen)
            return QObject::eventFilter(watched, event);
        const auto* open = static_cast<QFileOpenEvent*>(event);
        openPath(*m_window.store(), open->file().isEmpty() ? open->url().toLocalFile() : open->file());
        bringToFront(m_window);
        return true;
    }

private:
    ContentView& m_window;
};

} // namespace

TolvanPackerApp::Arguments TolvanPackerApp::parseArguments(int argc, const char* const* argv)
{
    Arguments parsed;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const QByteArrayView argument(argv[i], qsizetype(std::strlen(argv[i])));
        if (options && argument == "--") {
            options = false;
            continue;
        }
        if (options && argument.size() > 1 && argument.startsWith('-')) {
            parsed.error = QStringLiteral("unknown option %1").arg(decodeFsName(argument));
            return parsed;
        }
        QString path;
        if (argument.startsWith("file://")) {
            QUrl url(QString::fromUtf8(argument));
            // A host other than this one names a share elsewhere, which is no path here.
            const bool here = url.host().isEmpty() || url.host() == QLatin1String("localhost");
            if (!url.isLocalFile() || !here) {
                parsed.error = QStringLiteral("%1 is not a local file").arg(decodeFsName(argument));
                return parsed;
            }
            url.setHost({});
            path = url.toLocalFile();
        } else {
            path = decodeFsName(argument);
            if (!path.startsWith(QLatin1Char('/'))) {
                // Made absolute here: the window that takes it may run in another folder.
                const QString folder = currentFolder();
                if (path.startsWith(QLatin1String("./")))
                    path.remove(0, 2);
                path = (folder == QLatin1String("/") ? QString() : folder) + QLatin1Char('/') + path;
            }
        }
        if (!parsed.paths.isEmpty()) {
            parsed.error = QStringLiteral("one PATH at most, as a drop takes one");
            return parsed;
        }
        parsed.paths << path;
    }
    return parsed;
}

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

    // What is left once Qt took its own options.
    const Arguments arguments = parseArguments(argc, argv);
    if (!arguments.error.isEmpty()) {
        std::fprintf(stderr, "tolvanpacker: %s\nTry 'tolvanpacker --help'.\n", qPrintable(arguments.error));
        return 2;
    }
    // A window of this user on this display takes the file and comes to the front; this start
    // is then done.
    std::unique_ptr<SingleWindow> single;
    if (const std::optional<QString> socket
        = SingleWindow::socketPathFor(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))) {
        single = std::make_unique<SingleWindow>(*socket);
        if (single->claim(arguments.paths) == SingleWindow::Claim::HandedOver)
            return 0;
    }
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
    for (const QString& path : arguments.paths)
        openPath(*window.store(), path);
    if (single) {
        QObject::connect(single.get(), &SingleWindow::opened, &window, [&window](const QStringList& paths) {
            for (const QString& path : paths)
                openPath(*window.store(), path);
            bringToFront(window);
        });
    }
    app.installEventFilter(new FileOpenFilter(window));
    window.show();
    // Once the loop runs, bring the window to the front even if another application has it.
    QTimer::singleShot(0, &window, [&window] { bringToFront(window); });
    if (onShown)
        onShown(window);
    return QApplication::exec();
}

} // namespace tolvan
