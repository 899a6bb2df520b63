// Finding the programs of a Wine prefix whose drive_c holds many files (100,000 unless told):
// a tree laid out like an installed game library (folders of data files with a few programs and
// helpers each, some shortcuts), walked by findPrefixPrograms as `tolvanpack programs` and an
// install do. Prints the time of a cold-ish and a warm walk against the 1 s target; asserts
// nothing. Optional argument: the number of files.

#include "library/prefixprograms.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 100000;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::printf("could not make a temporary folder\n");
        return 1;
    }
    const QString prefix = dir.path() + QStringLiteral("/prefix");
    const QString c = prefix + QStringLiteral("/drive_c");
    // 100 files a folder, 20 folders a game: a program, a helper and data in every folder.
    int made = 0;
    for (int game = 0; made < files; ++game) {
        for (int folder = 0; folder < 20 && made < files; ++folder) {
            const QString path = c + QStringLiteral("/Program Files/Game %1/sub %2").arg(game).arg(folder);
            QDir().mkpath(path);
            for (int i = 0; i < 100 && made < files; ++i, ++made) {
                const QString name = i == 0 ? QStringLiteral("Game%1.exe").arg(folder)
                    : i == 1                ? QStringLiteral("unins%1.exe").arg(folder)
                                            : QStringLiteral("data%1.pak").arg(i);
                QFile file(path + QLatin1Char('/') + name);
                file.open(QIODevice::WriteOnly);
                file.write("MZ");
            }
        }
    }
    std::printf("drive_c: %d files\n", made);
    ::sync();
    for (const char* round : { "first walk", "second walk" }) {
        QElapsedTimer timer;
        timer.start();
        const QList<tolvan::PrefixProgram> programs = tolvan::findPrefixPrograms(prefix);
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        std::printf("%-12s %7.3f s  (%lld programs found; target under 1 s: %s, %.2f of it)\n", round, seconds,
            static_cast<long long>(programs.size()), seconds < 1.0 ? "met" : "MISSED", seconds);
    }
    return 0;
}
