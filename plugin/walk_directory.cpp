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
        // An entry whose full path does not fit the room is not checked.
        if (!JoinPath(fullPath, dir, dirLength, entry.cFileName))
            continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        // Gone since the listing named it: nothing to check.
        if (GetFileAttributesA(fullPath) == INVALID_FILE_ATTRIBUTES)
            continue;
        if (CheckFile(fullPath) == 0)
            result = 1;
    } while (FindNextFileA(listing.Get(), &entry));
    return result;
}
