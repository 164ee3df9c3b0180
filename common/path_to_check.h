// Which path the library hands the engine for each entry of a folder's
// listing: the rule of which names reach the engine, shared by the
// library's walk and by an engine that predicts the walk's next paths.
#pragma once

#include "common/folder_names.h"
#include "contract/path_room.h"

#include <windows.h>
#include <cstddef>

// Room of the search pattern and of each full path, with the terminating
// zero.
constexpr size_t kPathRoom = kMaxLibraryPathLength + 1;

// The folder's own entries. A name that the code page maps onto "." or
// ".." (fullwidth full stops) is listed so too, but, not being an 8.3
// name, it has a short name, which the folder's own entries lack.
bool IsDotEntry(const WIN32_FIND_DATAA &entry);

// The texts by which the walk reaches the folder: the directory text as
// given; its short path, for a path that would not fit the room by the
// text as given (found when first needed); and the absolute \\?\ form of
// either, which alone names a file whose name a plain path takes for a
// device. Each fits the room, or is not there.
class FolderTexts
{
public:
    // dir: kept, not copied.
    explicit FolderTexts(const char *dir);
    FolderTexts(const FolderTexts &) = delete;
    FolderTexts &operator=(const FolderTexts &) = delete;

    // dir, a backslash and tail.
    bool Join(char (&room)[kPathRoom], const char *tail);

    // The same by the folder's short path, for a tail that the text as
    // given leaves no room for.
    bool JoinShort(char (&room)[kPathRoom], const char *tail);

    // The same in the \\?\ form, by the text as given or else by the short
    // path. Only names of devices take it, which are rare: nothing is kept.
    bool JoinExtended(char (&room)[kPathRoom], const char *tail);

private:
    enum class State { Unknown, Known, None };

    bool Short();

    const char *dir_;
    size_t dirLength_;
    State shortState_ = State::Unknown;
    char short_[kPathRoom];
};

// Builds in room the path by which the entry is checked: the folder's text,
// a backslash and the entry's name, when that path leads to the entry
// itself; else the same with the entry's short name, when that one does.
// The listing writes '?' for each character that the code page cannot hold,
// or maps it onto another, and names holding characters that Windows
// forbids cannot be opened by their own name either; the short name opens
// them all. A name that a plain path takes for a device is joined in the
// \\?\ form, which opens the file. Where the folder's text leaves no room
// for a name, the folder's short path is tried with it. False when no
// path passes, as for a file removed since the listing named it.
bool BuildPathToCheck(char (&room)[kPathRoom], FolderTexts &folder,
                      const WIN32_FIND_DATAA &entry, FolderNames &names);
