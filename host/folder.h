// Folder paths, as morl.dll must be given them: ScanDirectory takes an
// ANSI text, and lists nothing when it is longer than
// kMaxLibraryFolderLength characters or names no folder.
#pragma once

#include "contract/path_room.h"

#include <string>

// The longest directory text whose search pattern (the text and "\*")
// fits the library's room.
constexpr size_t kMaxLibraryFolderLength = kMaxLibraryPathLength - 2;

// The ANSI text by which the library can reach folder, of at most
// maxLength bytes: the folder as given when the ANSI code page holds it
// exactly, else its short path. False, with the reason, when there is none.
bool LibraryFolderName(const std::wstring &folder, size_t maxLength, std::string &ansi,
                       std::wstring &reason);

// The form of path that the wide functions take: its \\?\ form when it
// is near MAX_PATH or beyond, which holds an absolute path of any length.
std::wstring WidePath(const std::wstring &path);

// A name that a Windows path holds as it is: no character that Windows
// forbids in a name, and no trailing dot or blank, which it would strip.
bool UsableWindowsName(const std::wstring &name);
