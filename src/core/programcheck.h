#pragma once

#include "base/paths.h"
#include "base/result.h"
#include "library/apprun.h"
#include "packer/programfolder.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvan {

// Why a Windows program would not start where it is to run: what it imports (and what the DLLs
// it brings import in turn), looked up where Wine's loader looks, and what of that is missing,
// of the wrong width or lacks a function. Both front ends ask this before packing, after a
// failed start and on request.

// One thing found, with who needs what.
struct CheckFinding {
    enum class Kind {
        NoWine32, // a 32-bit program, and no Wine that runs 32-bit programs
        MissingDll, // dll is nowhere Wine looks
        DisabledDll, // the app's DLL overrides turn dll off
        WrongWidth, // dll is there only in the other width
        BadDll, // a file of that name is there, but is no Windows DLL
        MissingFunction, // dll does not export function
        DotNet, // a .NET program: what runtime it asks for, and whether this Wine has Mono
    };
    Kind kind = Kind::MissingDll;
    bool problem = true; // false for a note that does not stop the program (a .NET program Wine runs)
    QString dll; // the DLL concerned, as the importer spells it
    QString neededBy; // the file name of the program or DLL that needs it
    QString function; // MissingFunction
    QString runtime; // MissingDll: the known runtime that ships it, in words; DotNet: the version asked for
    bool delayed = false; // loaded on first use only, so the program may well start
    QString text; // the finding in a sentence, for people

    bool operator==(const CheckFinding&) const = default;
};

// Where the program is to run.
struct CheckPlace {
    QString program; // the program's path
    bool inProgramFolder = true; // whether the program's own folder is looked in (not when packed alone)
    QStringList appFolders; // searched after the program's own folder (the app's folder in the bundle)
    QString prefix; // the app's Wine prefix; empty, or not made yet, before the first run
    QString winePath; // the Wine that runs it; empty when none is known
    bool hasWine32 = false; // a Wine that runs 32-bit programs is installed
    QString dllOverrides; // WINEDLLOVERRIDES as the run sets it (the mode's, then the app's)
    QString home; // for Wine Mono in the user's cache
    QString wine32Hint; // what to install for 32-bit programs, for NoWine32's sentence
};

// How far the walk goes: DLLs followed from the program at most this deep, and at most this many
// DLLs looked up; whatever lies beyond is not looked at.
struct CheckLimits {
    int maxDepth = 8;
    int maxDlls = 1000;
};

// What the check found: problems first, the most likely cause of a failed start first.
struct ProgramCheck {
    QString program; // the program's file name
    bool is32Bit = false;
    bool isDotNet = false;
    bool wineDllsKnown = false; // Wine's own DLLs were found: without them missing DLLs cannot be told
    int dllsLookedUp = 0;
    QList<CheckFinding> findings;

    bool hasProblems() const;
    // The first problem's sentence; empty when there is none.
    QString firstProblem() const;
    // The findings, one a line, or "no problem found".
    QStringList lines() const;
    // As JSON for tools: {"program":..., "problems":N, "findings":[{"kind":..., ...}]}.
    QByteArray toJson() const;
};

// Checks place.program. Fails (Missing, Refused) when it is not there or is not a Windows program.
// Reads headers and import tables only, by bounded reads, and lists each folder it looks in once.
// Blocking; any thread.
Result<ProgramCheck> checkProgram(const CheckPlace& place, const CheckLimits& limits = {});

// Where the run of a packed app looks: its program, folders, prefix, Wine and overrides, from its
// launcher. Refused for a bundle whose launcher TolvanPacker did not write.
Result<CheckPlace> checkPlaceOfBundle(const Paths& paths, const QString& bundlePath);

// Where a program about to be packed will look: its own folder, the Wine discovery finds (or
// winePath when given), and no prefix yet.
CheckPlace checkPlaceOfProgram(const Paths& paths, const QString& programPath, const QString& winePath = {});

// The check of a program about to be packed as plan says (its folder looked in only when it goes
// along), against the Wine discovery finds; nothing when plan has no program. The findings
// other than the 32-bit refusal (which packRefusal makes) are what front ends warn of.
std::optional<ProgramCheck> checkBeforePacking(const Paths& paths, const PackPlan& plan);
// Those findings' sentences: the problems, without the 32-bit refusal.
QStringList packWarnings(const ProgramCheck& check);

// Wine's own DLL folder for the given width next to the Wine at winePath (its x86_64-windows or
// i386-windows folder); empty when none is found. A wrapper script that runs another Wine with
// exec leads to that one.
QString wineDllFolder(const QString& winePath, bool bits32);

// The words for an exit status that is a Windows (NT) status the loader ends a program with, as
// the low byte a Unix parent sees or in full: "a DLL was not found" for 53 (0xc0000135); empty
// for any other status.
QString ntStatusWords(quint32 status);

// The first line of a Wine log that says why a program could not be loaded (err:module lines),
// leaving out what Wine says while it makes a new prefix; empty when there is none.
QString wineRootCause(const QByteArray& log);

// Whether a run that ended as state never got going: it ended badly (a non-zero status, a crash,
// a signal) within the first seconds, or with a status by which Wine's loader says a DLL or image
// was at fault, whenever that was.
bool isFailedStart(const RunState& state);

// Why the program of the packed app at bundlePath did not start, after its run ended as state:
// the check's first problem, else the first reason Wine itself wrote in the run's log, else the
// words for its NT status; empty when none of them says anything. What was found is appended to
// the run's log under a heading of its own. Blocking (reads headers and the log); any thread.
QString explainFailedStart(const Paths& paths, const QString& bundlePath, const RunState& state);

} // namespace tolvan
