#pragma once

#include <functional>

namespace tolvan {

class ContentView;

// The application: one window whose content is a ContentView over the current user's files,
// raised and activated once the event loop runs.
class TolvanPackerApp {
public:
    // Runs the application until its window closes and returns the exit code. Without a
    // display to open the window on it says so in one line on stderr and returns 1, before Qt
    // would abort with a longer message. onShown runs once the window is shown (benchmarks
    // hook their first-frame probe there).
    static int run(int argc, char** argv, const std::function<void(ContentView&)>& onShown = {});

    // True when a window can be opened: a Qt platform was named, or an X11 or Wayland display
    // is set. Always true on macOS and Windows.
    static bool hasDisplay();
};

} // namespace tolvan
