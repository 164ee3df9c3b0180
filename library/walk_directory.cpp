#include "library/walk_directory.h"
#include "library/check_file.h"
#include "common/path_to_check.h"
#include "common/unique_handle.h"

#include <windows.h>
#include <cstring>

int WalkDirectory(const char *dir)
{
    // The directory text is used byte for byte; one too long for the
    // pattern's room is listed by its short path, and lists nothing
    // without one.
    FolderTexts folder(dir);
    char pattern[kPathRoom];
    if (!folder.Join(pattern, "*") && !folder.JoinShort(pattern, "*"))
        return 0;

    WIN32_FIND_DATAA entry;
    UniqueFind listing(FindFirstFileA(pattern, &entry));
    if (!listing)
        return 0;

    FolderNames names(pattern);
    int result = 0;
    char fullPath[kPathRoom];
    do
    {
        if (IsDotEntry(entry))
            continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        if (!BuildPathToCheck(fullPath, folder, entry, names))
            continue;
        if (CheckFile(fullPath) == FileVerdict::Infected)
            result = 1;
    } while (FindNextFileA(listing.Get(), &entry));
    return result;
}
