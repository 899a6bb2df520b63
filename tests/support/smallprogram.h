#pragma once

// The smallest file the program reader takes for a 64-bit Windows program (a DOS header, the PE
// signature, a COFF header with one section, the optional header's magic, a section entry): a
// stand-in setup or program that runs only under a stand-in Wine, for tests and benchmarks that
// pack or install one without running it.

#include <QByteArray>

namespace tolvan::test {

inline QByteArray smallWindowsProgram()
{
    QByteArray file(0x200, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    file[0x3c] = 0x40;
    file.replace(0x40, 4, QByteArray("PE\0\0", 4));
    file[0x44] = char(0x64); // machine 0x8664
    file[0x45] = char(0x86);
    file[0x46] = 1; // one section
    file[0x54] = 2; // optional header: its magic only
    file[0x56] = 0x22; // an executable image
    file[0x58] = 0x0b; // PE32+
    file[0x59] = 0x02;
    file.replace(0x5a, 5, QByteArray(".text"));
    return file;
}

} // namespace tolvan::test
