// tolvan_docs: writes tolvanpack.1, tolvanpacker.1 and the bash completion of tolvanpack from the
// programs' own command table and help texts, at build time.
//   tolvan_docs OUTDIR VERSION DATE RUN_HELPER COMPLETION_TEMPLATE

#include "command.h"
#include "manual.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>

namespace {

bool write(const QString& path, const QString& text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        std::fprintf(stderr, "tolvan_docs: cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fputs("usage: tolvan_docs OUTDIR VERSION DATE RUN_HELPER COMPLETION_TEMPLATE\n", stderr);
        return 2;
    }
    const QString outdir = QFile::decodeName(argv[1]);
    const tolvan::cli::ManualFacts facts { QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]),
        QFile::decodeName(argv[4]) };
    QFile templateFile(QFile::decodeName(argv[5]));
    if (!templateFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tolvan_docs: cannot read %s\n", argv[5]);
        return 1;
    }
    const QString completionTemplate = QString::fromUtf8(templateFile.readAll());

    const tolvan::cli::CommandLine commandLine;
    const bool ok = write(outdir + QStringLiteral("/tolvanpack.1"), tolvan::cli::tolvanpackManual(commandLine, facts))
        && write(outdir + QStringLiteral("/tolvanpacker.1"), tolvan::cli::tolvanpackerManual(facts))
        && write(
            outdir + QStringLiteral("/tolvanpack.bash"), tolvan::cli::bashCompletion(commandLine, completionTemplate));
    return ok ? 0 : 1;
}
