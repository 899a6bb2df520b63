#pragma once

#include <QString>

namespace tolvan {

// What kind of setup program a file is, told from its bytes: a Windows Installer package, or an
// executable that carries a known setup stub. Read by bounded reads (the first few MiB at most),
// so a huge or hostile file answers quickly. Blocking; any thread.
enum class SetupKind {
    None, // not a setup program we know
    Msi, // a Windows Installer package (an OLE compound file): run by msiexec /i
    Nsis, // Nullsoft Scriptable Install System
    InnoSetup,
    InstallShield,
    WixBurn, // a WiX bundle (its .wixburn section)
    SelfExtracting, // a 7-Zip or RAR self-extracting archive
};

SetupKind setupKindOf(const QString& path);

// "NSIS", "Inno Setup", ...; empty for None.
QString setupKindName(SetupKind kind);

} // namespace tolvan
