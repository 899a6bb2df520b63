/*
 * Builds real Windows programs and installers from source text, finds an installed Wine, and
 * writes shell scripts that stand in for Wine's own tools. The compilers, makensis and useradd are
 * started through runProgram, which shares one process runner with runProgramWithEnvironment; the
 * two differ only in the environment the child starts from. The builders write their source next
 * to the result and give back an empty string when the tool does not exit with 0. The recording
 * stub and the two recorded... readers are a pair: the stub must have run before its files can be
 * read.
 */
#include "realparts.h"

#include "testtree.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <pwd.h>
#include <unistd.h>

namespace tolvan::test {

// The source stays beside the program as exePath + ".cpp". With -municode the program starts at
// wmain, so source has to define that rather than main.
QString buildWindowsProgram(const QString& source, const QString& exePath, QString* error)
{
    const QString sourcePath = exePath + QStringLiteral(".cpp");
    TestTree::writeFile(sourcePath, source.toUtf8());
    QString output;
    const int code = runProgram(QStringLiteral("x86_64-w64-mingw32-g++"),
        { QStringLiteral("-O1"), QStringLiteral("-static"), QStringLiteral("-municode"), sourcePath,
            QStringLiteral("-o"), exePath },
        &output);
    if (code != 0) {
        if (error)
            *error = output;
        return {};
    }
    return exePath;
}

QString buildWindowsBinary(
    const QString& source, const QString& outPath, const QStringList& extra, const QString& compiler, QString* error)
{
    const QString sourcePath = outPath + QStringLiteral(".cpp");
    TestTree::writeFile(sourcePath, source.toUtf8());
    QString output;
    const int code = runProgram(compiler,
        QStringList { QStringLiteral("-O1"), QStringLiteral("-static"), QStringLiteral("-municode"), sourcePath }
            + extra + QStringList { QStringLiteral("-o"), outPath },
        &output);
    // The source stays out of the folder a test packs.
    QFile::remove(sourcePath);
    // By now the source is gone after a failed build too, so only *error tells what went wrong.
    if (code != 0) {
        if (error)
            *error = output;
        return {};
    }
    return outPath;
}

// The folder need not exist: writing the DLL's source creates it before the compiler puts anything
// there.
QString buildProgramFolder(const QString& folder, QString* error, const QString& compiler)
{
    const char* const helper = R"src(
extern "C" __declspec(dllexport) int helper_answer() { return 42; }
)src";
    const char* const game = R"src(
#include <cstdio>
#include <cwchar>
extern "C" __declspec(dllimport) int helper_answer();
int wmain(int argc, wchar_t** argv)
{
    std::printf("helper: %d\n", helper_answer());
    char line[128] = {0};
    if (FILE* data = std::fopen("data\\greeting.txt", "r")) {
        std::fgets(line, sizeof line, data);
        std::fclose(data);
        std::printf("data: %s\n", line);
    } else {
        std::printf("data: missing\n");
    }
    for (int i = 1; i < argc; ++i)
        std::wprintf(L"arg: %ls\n", argv[i]);
    std::fflush(stdout);
    return 0;
}
)src";
    // The DLL comes first because Game.exe is linked directly against the finished file, without
    // an import library.
    const QString dll = buildWindowsBinary(QString::fromUtf8(helper), folder + QStringLiteral("/helper.dll"),
        { QStringLiteral("-shared") }, compiler, error);
    if (dll.isEmpty())
        return {};
    // There is no line break at the end: fgets would keep it, and the program would print an empty
    // line after the data.
    TestTree::writeFile(folder + QStringLiteral("/data/greeting.txt"), "hello from the data file");
    return buildWindowsBinary(QString::fromUtf8(game), folder + QStringLiteral("/Game.exe"), { dll }, compiler, error);
}

// body and header must each end with a line break, since the next script line is appended straight
// after them. error must not be null.
QString buildNsisInstaller(
    const QString& outPath, const QString& body, const QString& target, QString* error, const QString& header)
{
    const QString script = outPath + QStringLiteral(".nsi");
    const QString text = QStringLiteral("Unicode true\nTarget ") + target + QLatin1Char('\n') + header
        + QStringLiteral("Name \"Game\"\nOutFile \"") + outPath
        + QStringLiteral("\"\nInstallDir \"$PROGRAMFILES64\\Game\"\nRequestExecutionLevel user\nSilentInstall silent\n"
                         "Section\n")
        + body + QStringLiteral("SectionEnd\nSection \"Uninstall\"\nSectionEnd\n");
    TestTree::writeFile(script, text.toUtf8());
    QString output;
    if (runProgram(QStringLiteral("makensis"),
            { QStringLiteral("-V2"), QStringLiteral("-INPUTCHARSET"), QStringLiteral("UTF8"), script }, &output)
        != 0) {
        *error = output;
        return {};
    }
    return outPath;
}

QString realWine()
{
    const QString wine = QStringLiteral("/usr/lib/wine/wine64");
    return QFileInfo(wine).isExecutable() ? wine : QString();
}

QString wineProgram(const QString& fileName)
{
    QProcess dpkg;
    dpkg.start(QStringLiteral("dpkg"), { QStringLiteral("-L"), QStringLiteral("libwine") });
    dpkg.waitForFinished(30000);
    // The slash before fileName makes this match a whole file name: "mine.exe" does not find
    // "winemine.exe". Without dpkg the output is empty and nothing matches.
    for (const QString& line : QString::fromUtf8(dpkg.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.endsWith(QStringLiteral("x86_64-windows/") + fileName))
            return line;
    }
    return {};
}

QString writeWineWrapper(const QString& path)
{
    // exec replaces the shell, so the process id the caller started becomes Wine's own, and
    // signals reach it.
    return TestTree::writeFile(path, "#!/bin/sh\nexec /usr/lib/wine/wine64 \"$@\"\n", 0755);
}

QString writeRecordingWine(const QString& path)
{
    // $0 is the path the stub was started by, which puts both files beside it; each run overwrites
    // them. The recorded environment also holds what bash itself sets, such as PWD and SHLVL.
    return TestTree::writeFile(path,
        "#!/bin/bash\n"
        "printf '%s\\n' \"$@\" > \"$0.args\"\n"
        "env -0 > \"$0.env\"\n",
        0755);
}

namespace {

// Splits at the first '=', so "A=b=c" sets A to "b=c". Each entry needs a '='; a later one
// replaces an earlier one of the same name.
void insertAssignments(QProcessEnvironment& environment, const QStringList& assignments)
{
    for (const QString& assignment : assignments) {
        const qsizetype eq = assignment.indexOf(QLatin1Char('='));
        environment.insert(assignment.left(eq), assignment.mid(eq + 1));
    }
}

// A child that crashed also gives -1. When it cannot start, *output is left as it was.
int runWithEnvironment(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
    QString* output, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return -1;
    const bool finished = process.waitForFinished(timeoutMs);
    // Read before the timeout is handled, so a run that hung still shows what it had printed.
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    if (!finished) {
        // This ends the child itself, not processes it started. The second wait lets it be reaped
        // before process is destroyed.
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

int runProgram(const QString& program, const QStringList& arguments, QString* output, int timeoutMs,
    const QStringList& extraEnvironment)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Inserted after the inherited variables, so an extra one overrides its namesake.
    insertAssignments(environment, extraEnvironment);
    return runWithEnvironment(program, arguments, environment, output, timeoutMs);
}

// PATH is not inherited either: list it when the child needs it, as stopRealWine does.
int runProgramWithEnvironment(const QString& program, const QStringList& arguments, const QStringList& environment,
    QString* output, int timeoutMs)
{
    QProcessEnvironment clean;
    insertAssignments(clean, environment);
    return runWithEnvironment(program, arguments, clean, output, timeoutMs);
}

QString otherRealUser(QString* why)
{
    const QString name = QStringLiteral("tolvan-other");
    // Looked up first, so a run without root can still use a user made earlier.
    if (::getpwnam("tolvan-other"))
        return name;
    if (::geteuid() != 0) {
        *why = QStringLiteral("only root can make a second user for this test");
        return {};
    }
    // useradd's exit code is not looked at; the lookup after it decides.
    QString output;
    runProgram(QStringLiteral("useradd"),
        { QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
            QStringLiteral("/bin/sh"), name },
        &output);
    // Another test may have made it a moment ago.
    if (::getpwnam("tolvan-other"))
        return name;
    *why = QStringLiteral("useradd failed: ") + output;
    return {};
}

QStringList recordedArguments(const QString& winePath)
{
    QString text = QString::fromUtf8(TestTree::readFile(winePath + QStringLiteral(".args")));
    // The stub ends each argument with a line break, and splitting "a\nb\n" as it is would add an
    // empty third entry. No arguments and one empty argument both read back as an empty list.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList recordedEnvironment(const QString& winePath)
{
    const QByteArray raw = TestTree::readFile(winePath + QStringLiteral(".env"));
    QStringList lines;
    // env -0 ends each entry with a zero byte, so values with line breaks stay whole and the last
    // piece is empty.
    for (const QByteArray& entry : raw.split('\0')) {
        if (!entry.isEmpty())
            lines << QString::fromUtf8(entry);
    }
    return lines;
}

void stopRealWine(const QString& prefix)
{
    runProgramWithEnvironment(QStringLiteral("/usr/lib/wine/wineserver64"), { QStringLiteral("-k") },
        { QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("WINEPREFIX=") + prefix }, nullptr, 30000);
}

// Exits 0 even when there is no installer.pid, and does not wait for the installer to end after
// signalling it.
QString writeInstallerStoppingWineserver(const QString& folder)
{
    return TestTree::writeFile(folder + QStringLiteral("/wineserver"),
        "#!/bin/bash\n"
        "[ \"$1\" = -k ] && [ -f \"$WINEPREFIX/installer.pid\" ] && kill \"$(cat \"$WINEPREFIX/installer.pid\")\"\n"
        "exit 0\n",
        0755);
}

} // namespace tolvan::test
