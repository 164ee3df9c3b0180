// A folder's entries as morlscan lists them itself, with the wide
// functions: how many plain files it holds (the summary's files listed),
// their names (to tell a long name from a short one in a report) and its
// subfolders (for -r).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

struct Subfolder
{
    std::wstring name;   // its own name, as the user knows it
    std::wstring path;   // the path that reaches it: by that name or its short name
    bool link = false;   // a symbolic link or a junction
};

struct ListedFile
{
    std::wstring name;
    std::wstring shortName;   // empty when there is none
};

struct Listing
{
    size_t files = 0;
    std::unordered_set<std::wstring> fileNames;
    std::vector<ListedFile> fileEntries;   // in the order of the listing
    std::vector<Subfolder> subfolders;
    // Subfolders that no Windows path reaches: a name with a character
    // that Windows forbids, and no short name.
    std::vector<std::wstring> unreachable;
};

// Lists folder. False, with the reason, when it is missing, is not a
// folder or cannot be listed to its end.
bool ListFolder(const std::wstring &folder, Listing &listing, std::wstring &reason);

// What tells a folder from every other one on the machine, whatever the
// path that reaches it: its volume and file index.
using FolderId = std::pair<uint64_t, uint64_t>;
bool GetFolderId(const std::wstring &folder, FolderId &id);

// The path, below folder, of the file that the library reported as
// reported: the name itself when the listing holds it, else the long form
// of the short path, which leads to that file. The name as reported when
// there is no long form (the file has gone).
std::wstring LongFileName(const Listing &listing, const std::wstring &folder,
                          const std::wstring &reported);
