// The yardstick for the command line: a bare Qt Core program that prints one line and exits.
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::puts("ready");
    return 0;
}
