#include "tolvanpackerapp.h"

int main(int argc, char** argv)
{
    return tolvan::TolvanPackerApp::run(argc, argv);
}
