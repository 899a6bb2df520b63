// The main of the widget tests: a QApplication on the offscreen platform unless another one was
// asked for, the window's own appearance, and the pointer parked far away so that moving it
// onto a widget gives real enter and leave events.
#include "theme.h"

#include <QApplication>
#include <QCursor>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tolvan::theme::applyApplicationAppearance(app);
    QCursor::setPos(-1000, -1000);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
