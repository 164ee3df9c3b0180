// The folders that a scan visits: each given folder, and with -r every
// folder below it, listed with the wide functions, so that neither depth
// nor path length nor the ANSI code page limits the walk. Symbolic links
// and junctions are not entered unless asked; a folder already visited,
// by whatever path, is not visited again, so no loop can hold the walk.
#pragma once

#include "host/listing.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

struct Folder
{
    std::wstring path;    // what the wide functions take
    std::wstring shown;   // what the output names it by
    wchar_t separator = L'\\';   // between the parts of shown
    std::wstring error;   // why no path reaches it, when none does
};

// shown, then name, with the separator between them.
std::wstring ShownIn(const Folder &folder, const std::wstring &name);

class TreeWalk
{
public:
    // Called for each folder that was listed; false stops the walk.
    using Visit = std::function<bool(const Folder &, const Listing &)>;
    // Called for each folder that could not be listed, with the reason.
    using Failure = std::function<void(const Folder &, const std::wstring &)>;

    TreeWalk(bool recursive, bool followLinks) : recursive_(recursive), followLinks_(followLinks)
    {
    }

    // Walks from root. False when a visit stopped the walk; pending then
    // tells how many folders it had still to visit.
    bool Walk(const Folder &root, const Visit &visit, const Failure &failure);
    size_t Pending() const { return pending_; }

private:
    bool recursive_;
    bool followLinks_;
    std::set<FolderId> visited_;
    size_t pending_ = 0;
};
