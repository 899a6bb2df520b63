#pragma once

#include "setupkind.h"

#include "base/paths.h"
#include "base/result.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tolvan {

// Programs that live in a folder: which DLLs beside it a program needs, which programs a folder
// holds, and how big a folder is. Every walk is bounded and follows no link, so a folder with a
// link out, a loop or a million files answers in bounded time. Blocking; any thread.

// The DLLs that the program at exePath imports (its import table) and that lie beside it in its
// folder, named as the folder spells them. Windows matches DLL names in any letter case, so a
// program importing HELPER.DLL needs a helper.dll beside it. Empty for a program that imports
// nothing from its folder, and for anything that is not a Windows program.
QStringList dllsBeside(const QString& exePath);

// Whether a program's file name is one of the helpers that come with programs rather than the
// program itself: uninstallers, setup and update programs, runtime installers, crash reporters,
// known by their whole names (never a part of one: "Crashday.exe" is a program). Letter case does not
// count.
bool isHelperProgram(const QString& fileName);

// The Windows programs (names ending in ".exe", any letter case) in a folder and its subfolders,
// as paths relative to it, sorted the way people read them (shallow first, then by name); links
// are not followed. The folder's top is looked at first, then the folders where programs usually
// lie (bin, Binaries/Win64, x64, ...), then the rest; complete is false when the search gave up
// after maxEntries entries.
struct FolderPrograms {
    QStringList programs;
    bool complete = true;
    int entries = 0; // how many entries were looked at
};
FolderPrograms findPrograms(const QString& folder, int maxEntries = 200000);
// Only the programs.
QStringList programsInFolder(const QString& folder, int maxEntries = 200000);

// The program a folder stands for: programs are those findPrograms found. The one that is
// not a helper when there is exactly one such; the only program when there is just one; else a
// Refused failure that names them (or says there is none, or that the search gave up after so
// many entries).
Result<QString> onlyProgramOf(const QStringList& programs);
Result<QString> onlyProgramOf(const FolderPrograms& found);

// program (relative to folder, "/" between its parts) as the path of the regular file it names
// inside folder, links on the way followed while they stay inside and the result spelled as the
// file lies there ("Game.exe" that links to "bin/Game.exe" gives folder/bin/Game.exe). A Refused
// failure when it is absolute, climbs out, leads out through a link, is not a regular file there,
// or when a name on its way (the folder's own included) is not UTF-8: the launcher could not
// name it.
Result<QString> programInFolder(const QString& folder, const QString& program);

// path with every symbolic link resolved, also when its end does not exist yet: the nearest
// existing parent is resolved and the rest appended.
QString resolvedPath(const QString& path);
// Whether inner is outer or lies inside it, both resolved.
bool isSameOrInside(const QString& inner, const QString& outer);

// Why the folder at path can never be copied into a bundle, whatever it holds: it is, holds or
// lies inside the Desktop or the support folder once every link is resolved. Looks only at where
// it lies, never inside it, so it answers at once for "/".
std::optional<Failure> folderPlaceRefusal(const Paths& paths, const QString& path);

// How many regular files a folder holds and their bytes, links not followed. complete is false
// when the walk stopped at maxEntries.
struct FolderSize {
    qint64 files = 0;
    qint64 bytes = 0;
    bool complete = true;
};
FolderSize measureFolderSize(const QString& folder, int maxEntries = 1000000);

// How much of a chosen program goes into the bundle.
enum class PackScope {
    Auto, // its folder when it imports a DLL that lies beside it, else the program alone
    WithFolder, // its folder in any case (a program that needs only data files beside it)
    ExeOnly, // the program alone, even when it needs a DLL from its folder
};

// What a pack of a chosen file or folder will take, decided before anything is written, so that
// the window can show it and a command line can say it.
struct PackPlan {
    QString chosen; // the file or folder chosen, as given
    bool chosenFolder = false;
    QStringList programs; // a chosen folder's programs (programsInFolder)
    QString programPath; // the program the launcher starts, absolute; empty when none is known
    QStringList neededDlls; // DLLs beside the program that it imports
    bool withFolder = false; // whether the program's folder is copied whole
    QString item; // what is copied: the program, or the folder
    QString program; // with a folder: the program relative to it
    FolderSize size; // of the folder, when it is copied
    bool is32Bit = false; // the program is built for 32-bit x86
    SetupKind setupKind = SetupKind::None; // a chosen file that is a setup program
    // Why it cannot be packed as it stands (a folder with several programs, or none).
    std::optional<Failure> problem;
    // Why it cannot be packed at all, whichever program is chosen: the folder that would be
    // copied is, holds or lies inside the Desktop or the support folder (folderPlaceRefusal).
    // Known only to a plan made with places.
    std::optional<Failure> refused;

    // "Game.exe with its folder: 412 files, 1.3 GB", "Game.exe alone", "Game.exe alone
    // (helper.dll will be missing)"; empty with a problem.
    QString description() const;
};

// The plan for chosen (a file, or a folder whose program is program, relative to it, or its only
// one when program is empty) under scope. Reads the program's headers, lists a chosen folder's
// programs and, with measure, walks the folder to count what it holds (bounded). With places
// (the user's), a folder that can never be packed is refused first, without a walk. Blocking,
// any thread.
PackPlan planPack(const QString& chosen, PackScope scope, const QString& program = {}, bool measure = true,
    const std::optional<Paths>& places = std::nullopt);

// "1.3 GB", "412 KB", "12 bytes": a size in the decimal units file managers show.
QString readableSize(qint64 bytes);

} // namespace tolvan
