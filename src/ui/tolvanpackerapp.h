#pragma once

#include <QString>
#include <QStringList>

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

    // The arguments left after Qt took its own (-platform NAME, ...): at most one PATH, "--"
    // before a PATH that begins with "-". A PATH is made absolute against the working folder,
    // keeping every byte of its name; a file:// URL is taken as its local path.
    struct Arguments {
        QStringList paths;
        QString error; // set when the arguments cannot be used: what is wrong
    };
    static Arguments parseArguments(int argc, const char* const* argv);
};

} // namespace tolvan
