// What an engine answers for a file that it could not judge. Hosts count
// only "infected" as a finding, so a file without a verdict is reported as
// infected under a name of one fixed form (kNotCheckedPrefix, then the
// reason), unless the administrator chose a failure, which the library
// counts as clean.
#pragma once

#include "contract/status_texts.h"

#include <windows.h>
#include <string>

// The infection name for reason: one line of printable ASCII, cut short.
std::string NotCheckedName(const std::string &reason);

// A file that no longer exists, by the error of opening it: there is
// nothing left to judge, and it is not reported.
bool IsGoneError(DWORD error);

// A short text for a file error: "access denied", "error 1234".
std::string FileErrorText(DWORD error);
