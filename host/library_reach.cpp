#include "host/library_reach.h"
#include "common/device_name.h"
#include "host/folder.h"
#include "host/text.h"

#include <algorithm>
#include <cwchar>

namespace {

// "\\?\" before the absolute folder path.
constexpr size_t kExtendedPrefixLength = 4;

bool ForbiddenCharacter(const std::wstring &name)
{
    for (wchar_t c : name)
        if (c < 0x20 || std::wcschr(L"\\/:*?\"<>|", c))
            return true;
    return false;
}

// How the library names file, and the length of the folder text that goes
// before it: the own name (in the \\?\ form for a device's), else the
// short name.
struct Reach
{
    bool own = false;
    bool device = false;
    size_t ownLength = 0;
    bool byShort = false;
    size_t shortLength = 0;
};

Reach ReachOf(const ListedFile &file)
{
    Reach reach;
    std::string ansi;
    if (!file.name.empty() && !ForbiddenCharacter(file.name) && ToAnsiExactly(file.name, ansi))
    {
        reach.device = IsDeviceName(ansi.c_str());
        // A plain path drops trailing dots and blanks; the \\?\ form keeps them.
        reach.own = reach.device || UsableWindowsName(file.name);
        reach.ownLength = ansi.size();
    }
    if (UsableWindowsName(file.shortName) && ToAnsiExactly(file.shortName, ansi))
    {
        reach.byShort = true;
        reach.shortLength = ansi.size();
    }
    return reach;
}

bool Fits(size_t folderLength, size_t nameLength)
{
    return folderLength + 1 + nameLength <= kMaxLibraryPathLength;
}

} // namespace

size_t LongestFolderTextFor(const Listing &listing)
{
    size_t longest = kMaxLibraryPathLength;
    for (const ListedFile &file : listing.fileEntries)
    {
        Reach reach = ReachOf(file);
        // The room less the backslash and the name, for the folder text;
        // for a device's name the \\?\ form of an absolute text also takes
        // its prefix.
        auto roomLeft = [](size_t nameLength) {
            return nameLength < kMaxLibraryPathLength ? kMaxLibraryPathLength - 1 - nameLength : 0;
        };
        size_t length = 0;
        if (reach.own)
        {
            size_t left = roomLeft(reach.ownLength);
            length = !reach.device ? left : left > kExtendedPrefixLength ? left - kExtendedPrefixLength : 0;
        }
        if (reach.byShort)
            length = std::max(length, roomLeft(reach.shortLength));
        if (reach.own || reach.byShort)
            longest = std::min(longest, length);
    }
    return longest;
}

std::wstring WhyUnreachable(const ListedFile &file, size_t folderTextLength,
                            size_t fullPathLength)
{
    Reach reach = ReachOf(file);
    if (!reach.own && !reach.byShort)
        return L"no Windows path reaches this file (a character in its name that Windows "
               L"forbids or the ANSI code page lacks, and no short name)";
    if (reach.own && reach.device &&
        Fits(fullPathLength + kExtendedPrefixLength, reach.ownLength))
        return L"";
    if (reach.own && !reach.device && Fits(folderTextLength, reach.ownLength))
        return L"";
    if (reach.byShort && Fits(folderTextLength, reach.shortLength))
        return L"";
    return L"its path is longer than morl.dll takes, also by the folder's short path";
}
