// A second listing of the folder that the host walks, kept a few entries
// ahead of it, so that the files the host will ask about next can be sent
// to the daemon before it asks. The host lists the folder with the same
// calls, so both see the same order; when they part (entries made or
// removed under the walk), the cursor starts again at the host's file.
// Each entry's path is built by the host's own rule (common/path_to_check.h),
// so that the cursor names a file as the host will ask for it.
#pragma once

#include "common/path_to_check.h"
#include "common/unique_handle.h"

#include <windows.h>
#include <memory>
#include <string>

// A file of the listing by both its paths: the host asks for a file by
// its name, or by its short name when the name cannot reach it.
struct FolderEntry
{
    std::string path;        // by its name, or its short name when the name has no use
    std::string shortPath;   // by its short name; empty when it has none
    bool Is(const std::string &asked) const
    {
        return asked == path || (!shortPath.empty() && asked == shortPath);
    }
};

class FolderCursor
{
public:
    // Puts the cursor just after the entry that path names, by its name or
    // its short name, in its folder's listing. False when path is not in it.
    bool StartAfter(const std::string &path);

    // The next entry that the host checks: not a directory, and one to
    // which the host's rule builds a path; false at the end of the
    // listing.
    bool Next(FolderEntry &entry);

    void Close();

private:
    UniqueFind find_;
    WIN32_FIND_DATAA entry_ = {};
    std::string folder_;       // with its trailing backslash
    std::string dir_;          // the folder's text as the host joins names to it
    std::string pattern_;
    std::unique_ptr<FolderTexts> texts_;   // over dir_
    std::unique_ptr<FolderNames> names_;   // over pattern_
};
