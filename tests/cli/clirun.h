#pragma once

#include <QByteArrayList>
#include <QString>

namespace tolvan::test {

// What one run of the command line left: its exit status (-1 when it was killed or timed out)
// and what it printed on each stream.
struct CliRun {
    int code = -1;
    QString out;
    QString err;
    QByteArray rawOut;
};

// Runs program (tolvanpack) with arguments given as bytes, as a shell would pass them (QProcess
// would recode each through UTF-8 and lose bytes that are not), with HOME set to home, only
// PATH and LANG besides, standard input on /dev/null, in workingDirectory.
// With signalNumber, that signal is sent to it once the file signalWhenExists appears (once).
CliRun runTolvanpack(const QByteArray& program, const QByteArrayList& arguments, const QString& home,
    const QString& workingDirectory, int timeoutMs, const QString& signalWhenExists = {}, int signalNumber = 0);

} // namespace tolvan::test
