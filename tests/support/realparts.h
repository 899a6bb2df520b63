#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tolvan::test {

// Real parts that tests lean on, each a cheap Debian package. A test that needs one it cannot
// find skips with the reason rather than failing on a machine without it.

// Builds a Windows console program from C++ source with MinGW (static, so Wine needs no DLLs
// beyond its own). Returns the .exe path, or an empty string with the compiler's output in
// *error.
QString buildWindowsProgram(const QString& source, const QString& exePath, QString* error = nullptr);

// The same with the compiler and arguments of the caller's choice: extra comes before the output
// ("-shared" for a DLL, a DLL to link against), and compiler may be "i686-w64-mingw32-g++" for a
// 32-bit program. Returns outPath, or empty with the compiler's output in *error.
QString buildWindowsBinary(const QString& source, const QString& outPath, const QStringList& extra,
    const QString& compiler = QStringLiteral("x86_64-w64-mingw32-g++"), QString* error = nullptr);

// A program folder as programs ship: Game.exe that imports helper.dll beside it and reads
// data\greeting.txt relative to where it was started. It prints "helper: 42" when the DLL
// loaded, "data: hello from the data file" when it found the file (else "data: missing"), then
// "arg: X" for each argument. Returns Game.exe's path, or empty with the reason in *error.
QString buildProgramFolder(const QString& folder, QString* error = nullptr,
    const QString& compiler = QStringLiteral("x86_64-w64-mingw32-g++"));

// A silent NSIS installer made by makensis, as publishers make them, at outPath: body goes into
// its one section, target is makensis's Target (amd64-unicode, or x86-unicode for a 32-bit one),
// header goes before the section (VIProductVersion and VIAddVersionKey lines, say). The script is
// read as UTF-8. Empty, with makensis's output in *error, when it could not be made.
QString buildNsisInstaller(
    const QString& outPath, const QString& body, const QString& target, QString* error, const QString& header = {});

// Debian's real Wine loader, or empty when wine64 is not installed.
QString realWine();

// A Windows program that Debian's Wine ships (libwine's x86_64-windows folder), such as
// "winemine.exe": a real executable that no one here wrote. Empty when it is not installed.
QString wineProgram(const QString& fileName);

// Writes an executable script at path that runs the real Wine with its arguments. Wine's loader
// finds its helpers next to the path it was started by, so a symbolic link elsewhere would not
// do. Returns path.
QString writeWineWrapper(const QString& path);

// Writes an executable stub wine at path that records its arguments (one a line) in
// <path>.args and its environment (env -0) in <path>.env, then exits 0.
QString writeRecordingWine(const QString& path);

// Ends every process of Debian's real Wine in prefix (`wineserver -k`), waiting at most 30 s: what
// a test that started real Wine leaves behind it.
void stopRealWine(const QString& prefix);

// A stand-in wineserver in folder whose -k ends the stand-in installer that wrote its process id
// to $WINEPREFIX/installer.pid, as the real one ends every process of the prefix. Returns its path.
QString writeInstallerStoppingWineserver(const QString& folder);

// Runs program with arguments and returns its exit code (-1 when it could not start or timed
// out); stdout and stderr go to *output when given.
int runProgram(const QString& program, const QStringList& arguments, QString* output = nullptr, int timeoutMs = 120000,
    const QStringList& extraEnvironment = {});

// Like runProgram, but the child sees only the variables in environment ("NAME=value" each), so
// a test knows every variable the child was given.
int runProgramWithEnvironment(const QString& program, const QStringList& arguments, const QStringList& environment,
    QString* output = nullptr, int timeoutMs = 120000);

// The lines of a file written by writeRecordingWine's stub: <wine>.args as a list, and
// <wine>.env as NAME=value strings.
QStringList recordedArguments(const QString& winePath);
QStringList recordedEnvironment(const QString& winePath);

// A second real user of this machine, made (useradd, no home, no login) the first time it is
// asked for, for tests that need files made or tried by someone else (runuser -u NAME). Only
// root can make one: elsewhere empty, with the reason in *why.
QString otherRealUser(QString* why);

} // namespace tolvan::test
