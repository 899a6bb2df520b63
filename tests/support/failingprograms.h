#pragma once

#include <QString>

namespace tolvan::test {

// Windows programs shaped like the ones that most often fail to start under Wine, built with
// MinGW (and mcs for .NET) in folder, each in a folder of its own named after it:
//  - Miss/Miss.exe imports nosuch.dll, which is nowhere;
//  - Trans/Trans.exe imports a.dll beside it, which imports b.dll, which is nowhere;
//  - Wide/Wide.exe (64-bit) beside a 32-bit build of its helper.dll;
//  - NoFunc/NoFunc.exe imports helper_value and gone_value from helper.dll, which exports only
//    helper_value, and calls gone_value (Wine binds a missing function to a stub that fails
//    when called, so the program starts and then ends badly);
//  - Rt/Rt.exe imports _Query_perf_frequency from msvcp140.dll, which Wine has;
//  - Lacks/Lacks.exe imports PhysXLoader64.dll, which Wine does not have;
//  - Delay/Delay.exe delay-loads lazy.dll, which is nowhere (and runs without it);
//  - Fine/Fine.exe imports helper.dll beside it, which is all there;
//  - Hello/Hello.exe, a .NET program built for any processor (only when mcs is installed).
// Each other prints "ok" and exits 0 when it runs. Returns an empty string when all was made, else
// the compilers' output.
QString buildFailingPrograms(const QString& folder, bool withDotNet = true);

// Whether MinGW's 64-bit and 32-bit compilers are installed, and mcs.
bool haveMingw();
bool haveMcs();

} // namespace tolvan::test
