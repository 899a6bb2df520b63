#include "failingprograms.h"

#include "realparts.h"
#include "testtree.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace tolvan::test {

namespace {

const char* const kPrintsOk = R"src(
#include <cstdio>
%1
int wmain(int argc, wchar_t**)
{
    %2
    std::printf("ok\n");
    std::fflush(stdout);
    return 0;
}
)src";

QString program(const QString& declarations, const QString& body)
{
    return QString::fromLatin1(kPrintsOk).arg(declarations, body);
}

QString exporting(const QStringList& functions, const QString& body = QStringLiteral("return 42;"))
{
    QString source;
    for (const QString& f : functions)
        source += QStringLiteral("extern \"C\" __declspec(dllexport) int ") + f + QStringLiteral("() { ") + body
            + QStringLiteral(" }\n");
    return source;
}

const QString kMingw64 = QStringLiteral("x86_64-w64-mingw32-g++");
const QString kMingw32 = QStringLiteral("i686-w64-mingw32-g++");

// MinGW's linker writes the delay-import descriptors but not the data directory that points at
// them, which other linkers write: set it from the descriptor's symbol.
bool pointAtDelayDescriptor(const QString& exePath, QString& error)
{
    QString symbols;
    if (runProgram(QStringLiteral("x86_64-w64-mingw32-nm"), { exePath }, &symbols) != 0) {
        error += symbols;
        return false;
    }
    quint64 address = 0;
    for (const QString& line : symbols.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("__DELAY_IMPORT_DESCRIPTOR_")))
            address = line.section(QLatin1Char(' '), 0, 0).toULongLong(nullptr, 16);
    }
    QFile file(exePath);
    if (address == 0 || !file.open(QIODevice::ReadWrite)) {
        error += QStringLiteral("no delay-import descriptor in ") + exePath;
        return false;
    }
    QByteArray bytes = file.readAll();
    auto u32 = [&](qint64 at) {
        return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 | quint32(quint8(bytes[at + 2])) << 16
            | quint32(quint8(bytes[at + 3])) << 24;
    };
    const qint64 optional = qint64(u32(0x3c)) + 24;
    const quint64 imageBase = quint64(u32(optional + 24)) | quint64(u32(optional + 28)) << 32;
    const qint64 directory13 = optional + 112 + 13 * 8;
    const quint32 rva = quint32(address - imageBase);
    for (int i = 0; i < 4; ++i) {
        bytes[directory13 + i] = char((rva >> (8 * i)) & 0xff);
        bytes[directory13 + 4 + i] = char(((32u * 2) >> (8 * i)) & 0xff);
    }
    file.seek(0);
    file.write(bytes);
    return true;
}

} // namespace

bool haveMingw()
{
    return !QStandardPaths::findExecutable(kMingw64).isEmpty() && !QStandardPaths::findExecutable(kMingw32).isEmpty();
}

bool haveMcs()
{
    return !QStandardPaths::findExecutable(QStringLiteral("mcs")).isEmpty();
}

QString buildFailingPrograms(const QString& root, bool withDotNet)
{
    QString error;
    auto dll = [&](const QString& path, const QString& source, const QStringList& extra = {},
                   const QString& compiler = kMingw64) {
        return !buildWindowsBinary(source, path, QStringList { QStringLiteral("-shared") } + extra, compiler, &error)
                    .isEmpty();
    };
    auto exe = [&](const QString& path, const QString& source, const QStringList& extra) {
        return !buildWindowsBinary(source, path, extra, kMingw64, &error).isEmpty();
    };
    const QString scratch = root + QStringLiteral("/.scratch");
    QDir().mkpath(scratch);
    const QString useHelper = QStringLiteral("extern \"C\" __declspec(dllimport) int helper_value();");
    const QString callHelper = QStringLiteral("if (argc > 5) std::printf(\"%d\\n\", helper_value());");

    // A DLL that is nowhere: linked against, then taken away.
    if (!dll(scratch + QStringLiteral("/nosuch.dll"), exporting({ QStringLiteral("helper_value") }))
        || !exe(root + QStringLiteral("/Miss/Miss.exe"), program(useHelper, callHelper),
            { scratch + QStringLiteral("/nosuch.dll") }))
        return error;

    // A DLL beside the program whose own DLL is nowhere.
    const QString trans = root + QStringLiteral("/Trans");
    QDir().mkpath(trans);
    if (!dll(scratch + QStringLiteral("/b.dll"), exporting({ QStringLiteral("b_value") }))
        || !dll(trans + QStringLiteral("/a.dll"),
            QStringLiteral("extern \"C\" __declspec(dllimport) int b_value();\n")
                + exporting({ QStringLiteral("helper_value") }, QStringLiteral("return b_value();")),
            { scratch + QStringLiteral("/b.dll") })
        || !exe(
            trans + QStringLiteral("/Trans.exe"), program(useHelper, callHelper), { trans + QStringLiteral("/a.dll") }))
        return error;

    // A 64-bit program beside a 32-bit build of its DLL.
    const QString wide = root + QStringLiteral("/Wide");
    QDir().mkpath(wide);
    if (!dll(wide + QStringLiteral("/helper.dll"), exporting({ QStringLiteral("helper_value") }))
        || !exe(wide + QStringLiteral("/Wide.exe"), program(useHelper, callHelper),
            { wide + QStringLiteral("/helper.dll") })
        || !dll(wide + QStringLiteral("/helper.dll"), exporting({ QStringLiteral("helper_value") }), {}, kMingw32))
        return error;

    // A DLL that lacks a function the program imports: built with it, then rebuilt without.
    const QString noFunc = root + QStringLiteral("/NoFunc");
    QDir().mkpath(noFunc);
    if (!dll(noFunc + QStringLiteral("/helper.dll"),
            exporting({ QStringLiteral("helper_value"), QStringLiteral("gone_value") }))
        || !exe(noFunc + QStringLiteral("/NoFunc.exe"),
            program(useHelper + QStringLiteral("extern \"C\" __declspec(dllimport) int gone_value();"),
                callHelper + QStringLiteral("std::printf(\"%d\\n\", gone_value());")),
            { noFunc + QStringLiteral("/helper.dll") })
        || !dll(noFunc + QStringLiteral("/helper.dll"), exporting({ QStringLiteral("helper_value") })))
        return error;

    // Runtimes: msvcp140.dll, which Wine has, and PhysX's loader, which it does not.
    if (!dll(scratch + QStringLiteral("/msvcp140.dll"), exporting({ QStringLiteral("_Query_perf_frequency") }))
        || !exe(root + QStringLiteral("/Rt/Rt.exe"),
            program(QStringLiteral("extern \"C\" __declspec(dllimport) int _Query_perf_frequency();"),
                QStringLiteral("if (argc > 5) std::printf(\"%d\\n\", _Query_perf_frequency());")),
            { scratch + QStringLiteral("/msvcp140.dll") })
        || !dll(scratch + QStringLiteral("/PhysXLoader64.dll"), exporting({ QStringLiteral("PxCreatePhysics") }))
        || !exe(root + QStringLiteral("/Lacks/Lacks.exe"),
            program(QStringLiteral("extern \"C\" __declspec(dllimport) int PxCreatePhysics();"),
                QStringLiteral("if (argc > 5) std::printf(\"%d\\n\", PxCreatePhysics());")),
            { scratch + QStringLiteral("/PhysXLoader64.dll") }))
        return error;

    // A DLL loaded on first use only, through MinGW's delay-import library.
    TestTree::writeFile(scratch + QStringLiteral("/lazy.def"), "LIBRARY lazy.dll\nEXPORTS\nlazy_value\n");
    QString output;
    if (runProgram(QStringLiteral("x86_64-w64-mingw32-dlltool"),
            { QStringLiteral("--input-def"), scratch + QStringLiteral("/lazy.def"), QStringLiteral("--output-delaylib"),
                scratch + QStringLiteral("/liblazy.a") },
            &output)
        != 0)
        return output;
    const QString delay = root + QStringLiteral("/Delay/Delay.exe");
    if (!exe(delay,
            program(QStringLiteral("extern \"C\" int lazy_value();"),
                QStringLiteral("if (argc > 5) std::printf(\"%d\\n\", lazy_value());")),
            { scratch + QStringLiteral("/liblazy.a") })
        || !pointAtDelayDescriptor(delay, error))
        return error;

    const QString fine = root + QStringLiteral("/Fine");
    QDir().mkpath(fine);
    if (!dll(fine + QStringLiteral("/helper.dll"), exporting({ QStringLiteral("helper_value") }))
        || !exe(fine + QStringLiteral("/Fine.exe"), program(useHelper, callHelper),
            { fine + QStringLiteral("/helper.dll") }))
        return error;

    QDir(scratch).removeRecursively();

    if (withDotNet && haveMcs()) {
        const QString hello = root + QStringLiteral("/Hello");
        QDir().mkpath(hello);
        TestTree::writeFile(hello + QStringLiteral("/Hello.cs"),
            "class Hello { static void Main() { System.Console.WriteLine(\"ok\"); } }\n");
        if (runProgram(QStringLiteral("mcs"),
                { hello + QStringLiteral("/Hello.cs"), QStringLiteral("-out:") + hello + QStringLiteral("/Hello.exe") },
                &output)
            != 0)
            return output;
        QFile::remove(hello + QStringLiteral("/Hello.cs"));
    }
    return {};
}

} // namespace tolvan::test
