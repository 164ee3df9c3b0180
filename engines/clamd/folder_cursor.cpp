#include "engines/clamd/folder_cursor.h"

namespace {

// The host checks no directory, and neither of the folder's own entries.
bool IsCandidate(const WIN32_FIND_DATAA &entry)
{
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !IsDotEntry(entry);
}

} // namespace

void FolderCursor::Close()
{
    find_.Reset();
    names_.reset();
    texts_.reset();
}

bool FolderCursor::StartAfter(const std::string &path)
{
    Close();
    size_t slash = path.rfind('\\');
    if (slash == std::string::npos)
        return false;
    // The folder's text is the path's up to its last backslash: a path in
    // the \\?\ form (a device's name) or by the folder's short path gives
    // another text than the host's, and the paths after it miss until the
    // cursor starts again.
    folder_ = path.substr(0, slash + 1);
    dir_ = path.substr(0, slash);
    pattern_ = folder_ + "*";
    const std::string name = path.substr(slash + 1);
    find_.Reset(FindFirstFileA(pattern_.c_str(), &entry_));
    if (!find_)
        return false;
    texts_ = std::make_unique<FolderTexts>(dir_.c_str());
    names_ = std::make_unique<FolderNames>(pattern_.c_str());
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
        char room[kPathRoom];
        if (!IsCandidate(entry_) || !BuildPathToCheck(room, *texts_, entry_, *names_))
            continue;
        entry.path = room;
        entry.shortPath.clear();
        if (entry_.cAlternateFileName[0] != '\0')
            entry.shortPath = folder_ + entry_.cAlternateFileName;
        return true;
    }
    return false;
}
