// TolvanPacker exactly as it starts (the same entry as tolvanpacker), up to its first frame.
#include "firstframe.h"

#include "contentview.h"
#include "tolvanpackerapp.h"

int main(int argc, char** argv)
{
    FirstFrameProbe* probe = nullptr;
    const int code = tolvan::TolvanPackerApp::run(argc, argv, [&probe](tolvan::ContentView& window) {
        probe = new FirstFrameProbe(&window);
        window.installEventFilter(probe);
    });
    return code;
}
