// What an engine answers for a file that it could not judge. Hosts count
// only "infected" as a finding, so a file without a verdict is reported as
// infected under a name of one fixed form, unless the administrator chose
// a failure instead (which the library counts as clean):
//
//   MORL.NotChecked: <reason>
#pragma once

#include <windows.h>
#include <string>

extern const char kNotCheckedPrefix[];   // "MORL.NotChecked: "

// The infection name for reason: one line of printable ASCII, cut short.
std::string NotCheckedName(const std::string &reason);

// A file that no longer exists, by the error of opening it: there is
// nothing left to judge, and it is not reported.
bool IsGoneError(DWORD error);

// A short text for a file error: "access denied", "error 1234".
std::string FileErrorText(DWORD error);
