// The yardstick: a bare Qt Widgets window of the same size as TolvanPacker's, up to its first frame.
#include "firstframe.h"

#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(860, 600);
    FirstFrameProbe probe;
    window.installEventFilter(&probe);
    window.show();
    return QApplication::exec();
}
