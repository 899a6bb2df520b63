// A top-level window that stands in for an installer's: an X client whose process is the one
// started (so it carries the environment it was given, WINEPREFIX among it), and whose window
// says so in _NET_WM_PID, as Wine's windows do. Writes its window id (decimal) to the file named
// by its second argument once shown, and runs until it is ended.
//   tolvan_standin_window TITLE ID_FILE
#include <QFile>
#include <QGuiApplication>
#include <QRasterWindow>
#include <QTimer>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QRasterWindow window;
    window.setTitle(QString::fromLocal8Bit(argv[1]));
    window.resize(320, 200);
    window.show();
    const QString idFile = QString::fromLocal8Bit(argv[2]);
    QTimer::singleShot(0, &app, [&] {
        QFile file(idFile + QStringLiteral(".part"));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(window.winId())) < 0)
            QCoreApplication::exit(1);
        file.close();
        if (!file.rename(idFile))
            QCoreApplication::exit(1);
    });
    return app.exec();
}
