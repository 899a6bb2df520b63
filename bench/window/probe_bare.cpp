// The yardstick: a bare Qt Widgets window of the same size as TolvanPacker's, up to its first
// frame. With "text" it also shows one line of text, which is what loading fonts costs alone.
#include "firstframe.h"

#include <QLabel>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(860, 600);
    if (argc > 1 && qstrcmp(argv[1], "text") == 0)
        new QLabel(QStringLiteral("Ready"), &window);
    FirstFrameProbe probe;
    window.installEventFilter(&probe);
    window.show();
    return QApplication::exec();
}
