#include "tolvanpackerapp.h"

#include "base/helptext.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // Answered before anything looks for a display, so that they work in any terminal.
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // After "--" come paths, even one named --help.
        if (std::strcmp(argument, "--") == 0)
            break;
        if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
            std::fputs(tolvan::WindowHelp::text().toUtf8().constData(), stdout);
            return 0;
        }
        if (std::strcmp(argument, "-v") == 0 || std::strcmp(argument, "--version") == 0) {
            std::fputs("tolvanpacker " TOLVAN_VERSION "\n", stdout);
            return 0;
        }
    }
    return tolvan::TolvanPackerApp::run(argc, argv);
}
