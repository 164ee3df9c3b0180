// The folder arguments, as morl.dll must be given them: ScanDirectory
// takes an ANSI text, and lists nothing when it is longer than 254
// characters or names no folder. morlscan checks each folder itself so
// that a folder the library cannot list is never reported clean.
#pragma once

#include <string>

// The longest directory text whose search pattern fits the library's room.
constexpr size_t kMaxLibraryFolderLength = 254;

// The ANSI text by which the library can reach folder, of at most
// maxLength bytes: the folder as given when the ANSI code page holds it
// exactly, else its short path. False, with the reason, when there is none.
bool LibraryFolderName(const std::wstring &folder, size_t maxLength, std::string &ansi,
                       std::wstring &reason);

// Checks that folder exists, is a folder, can be listed and has a name
// that the library can take; gives that name. False, with the reason.
bool CheckFolder(const std::wstring &folder, std::string &ansi, std::wstring &reason);
