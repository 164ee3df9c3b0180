#include "plugin/walk_directory.h"
#include "engine/check_file.h"

#include <windows.h>
#include <cstring>

namespace {
// Room of the search pattern and of each full path: 256 characters and
// the terminating zero.
constexpr size_t kPathRoom = 257;

// Owns an open listing and closes it on every path out of the walk.
class FindHandle
{
public:
    explicit FindHandle(HANDLE handle) : handle_(handle) {}
    FindHandle(const FindHandle &) = delete;
    FindHandle &operator=(const FindHandle &) = delete;
    ~FindHandle()
    {
        if (IsValid())
            FindClose(handle_);
    }
    bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

// Writes dir, a backslash and tail into room; false when that would not
// fit, in which case room is left untouched.
bool JoinPath(char (&room)[kPathRoom], const char *dir, size_t dirLength, const char *tail)
{
    size_t tailLength = strnlen(tail, kPathRoom);
    if (dirLength + 1 + tailLength >= kPathRoom)
        return false;
    std::memcpy(room, dir, dirLength);
    room[dirLength] = '\\';
    std::memcpy(room + dirLength + 1, tail, tailLength + 1);
    return true;
}

bool IsDotName(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool Exists(const char *path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// Whether path, built from the entry's short name, leads to an entry of the
// same name and short name. Wine computes short names rather than storing
// them, so a file may be named exactly like another's short name, and the
// path then opens that file instead.
bool ReachesEntry(const char *path, const WIN32_FIND_DATAA &entry)
{
    WIN32_FIND_DATAA found;
    FindHandle lookup(FindFirstFileA(path, &found));
    return lookup.IsValid() && std::strcmp(found.cFileName, entry.cFileName) == 0 &&
           std::strcmp(found.cAlternateFileName, entry.cAlternateFileName) == 0;
}

// Builds in room the path by which the entry is checked: the directory text,
// a backslash and the entry's name, or, when that path does not fit or
// fails the existence test, the same with the entry's short name. The
// listing writes '?' for each character that the code page cannot hold,
// and names holding characters that Windows forbids cannot be opened by
// their own name either; the short name opens both. False when neither
// path passes, as for a file removed since the listing named it.
bool BuildPathToCheck(char (&room)[kPathRoom], const char *dir, size_t dirLength,
                      const WIN32_FIND_DATAA &entry)
{
    if (JoinPath(room, dir, dirLength, entry.cFileName) && Exists(room))
        return true;
    return entry.cAlternateFileName[0] != '\0' &&
           JoinPath(room, dir, dirLength, entry.cAlternateFileName) && Exists(room) &&
           ReachesEntry(room, entry);
}
}

int WalkDirectory(const char *dir)
{
    // The directory text is used byte for byte; a text too long for the
    // pattern's room lists nothing.
    size_t dirLength = strnlen(dir, kPathRoom);
    char pattern[kPathRoom];
    if (!JoinPath(pattern, dir, dirLength, "*"))
        return 0;

    WIN32_FIND_DATAA entry;
    FindHandle listing(FindFirstFileA(pattern, &entry));
    if (!listing.IsValid())
        return 0;

    int result = 0;
    char fullPath[kPathRoom];
    do
    {
        if (IsDotName(entry.cFileName))
            continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        if (!BuildPathToCheck(fullPath, dir, dirLength, entry))
            continue;
        if (CheckFile(fullPath) == 0)
            result = 1;
    } while (FindNextFileA(listing.Get(), &entry));
    return result;
}
