// Which listed files morl.dll can reach from a folder text, and the folder
// text to hand it so that it reaches as many as it can. The library joins
// the text, a backslash and an entry's name (or its short name) in a room
// of kMaxLibraryPathLength characters, and a name that a plain path takes for a
// device in the \\?\ form; a file whose path it cannot build there it
// skips, and morlscan counts it as not checked.
#pragma once

#include "contract/path_room.h"
#include "host/listing.h"

#include <string>

// The longest absolute folder text from which every listed file's path
// fits.
size_t LongestFolderTextFor(const Listing &listing);

// Why the library, given a folder text of folderTextLength characters
// (fullPathLength in its absolute form), cannot reach file; empty when it
// can.
std::wstring WhyUnreachable(const ListedFile &file, size_t folderTextLength,
                            size_t fullPathLength);
