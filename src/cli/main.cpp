// tolvanpack: the command-line front end. It calls the same use cases of src/core as the window;
// each subcommand lives in a file of its own (see command.h).

#include "command.h"

#include "base/fsname.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    // The arguments are read here, byte for byte, before Qt sees any: QCoreApplication would
    // take options of its own (-qmljsdebugger=...) out of them, and its decoding turns bytes
    // that are not UTF-8 into U+FFFD and drops a byte-order mark at the start of an argument.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(tolvan::decodeFsName(QByteArrayView(argv[i])));

    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tolvanpack"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOLVAN_VERSION));

    tolvan::cli::CommandLine commandLine;
    return commandLine.run(std::move(arguments));
}
