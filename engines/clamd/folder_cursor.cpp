#include "engines/clamd/folder_cursor.h"
#include "contract/path_room.h"

#include <cstring>

namespace {

// The host checks no directory, nor a file whose full path is longer than
// its walk has room for.
constexpr size_t kHostPathRoom = kMaxLibraryPathLength;

bool IsCandidate(const WIN32_FIND_DATAA &entry)
{
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A name with a character that the code page could not hold ('?' in its
// place) reaches no file: the host turns to the short name.
bool NameReaches(const std::string &path, const char *name)
{
    return path.size() <= kHostPathRoom && std::strchr(name, '?') == nullptr;
}

} // namespace

void FolderCursor::Close()
{
    find_.Reset();
}

bool FolderCursor::StartAfter(const std::string &path)
{
    Close();
    size_t slash = path.rfind('\\');
    if (slash == std::string::npos)
        return false;
    folder_ = path.substr(0, slash + 1);
    const std::string name = path.substr(slash + 1);
    find_.Reset(FindFirstFileA((folder_ + "*").c_str(), &entry_));
    if (!find_)
        return false;
    do
    {
        if (name == entry_.cFileName || name == entry_.cAlternateFileName)
            return true;
    } while (FindNextFileA(find_.Get(), &entry_));
    Close();
    return false;
}

bool FolderCursor::Next(FolderEntry &entry)
{
    while (find_)
    {
        if (!FindNextFileA(find_.Get(), &entry_))
        {
            Close();
            return false;
        }
        if (!IsCandidate(entry_))
            continue;
        entry.path = folder_ + entry_.cFileName;
        entry.shortPath.clear();
        if (entry_.cAlternateFileName[0] != '\0')
            entry.shortPath = folder_ + entry_.cAlternateFileName;
        if (!NameReaches(entry.path, entry_.cFileName))
        {
            if (entry.shortPath.empty() || entry.shortPath.size() > kHostPathRoom)
                continue;
            entry.path = entry.shortPath;
        }
        return true;
    }
    return false;
}
