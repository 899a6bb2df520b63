// Run by the build: writes the C++ source of genericIconPng(), our generic icon drawn by
// genericAppIcon() at the size icons are stored at, so that storing it needs no Qt Gui.

#include "genericicon.h"

#include <QBuffer>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!tolvan::genericAppIcon(256).save(&buffer, "png")) {
        std::fprintf(stderr, "%s: the icon could not be encoded\n", argv[0]);
        return 1;
    }
    QByteArray source = "// Written by the build (makegenericicon): genericAppIcon(256) as a PNG file.\n"
                        "#include \"icons/iconpng.h\"\n\n"
                        "namespace tolvan {\n\n"
                        "QByteArray genericIconPng()\n{\n"
                        "    static const unsigned char png[] = {";
    for (qsizetype i = 0; i < png.size(); ++i) {
        source += i % 16 == 0 ? "\n        " : " ";
        source += QByteArray::number(quint8(png[i])) + ',';
    }
    source += "\n    };\n"
              "    return QByteArray::fromRawData(reinterpret_cast<const char*>(png), sizeof png);\n"
              "}\n\n"
              "} // namespace tolvan\n";
    QFile out(QFile::decodeName(argv[1]));
    if (!out.open(QIODevice::WriteOnly) || out.write(source) != source.size() || !out.flush()) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
