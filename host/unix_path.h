// Unix paths, as a wrapper on Linux hands them over, turned into the
// Windows paths under which Wine's wide file functions reach them.
#pragma once

#include <string>

// The Windows path of unixPath (relative ones start from cwd): each part
// by its own name, or by the short name that Wine gives a name that a
// Windows path cannot hold (a backslash, a colon, a trailing dot, ...).
// '.' parts are dropped and '..' ones take the part before away, as the
// Windows functions would. False, with the reason, when a part has no
// usable name.
bool WindowsPathOfUnix(const std::wstring &unixPath, const std::wstring &cwd,
                       std::wstring &windowsPath, std::wstring &reason);
