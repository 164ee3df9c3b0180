#include "common/path_to_check.h"
#include "common/device_name.h"
#include "common/unique_handle.h"

#include <cstring>

namespace {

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

bool Exists(const char *path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// Whether path leads to an entry of the same name and short name as the
// listed one. Wine computes short names rather than storing them, so a file
// may be named exactly like another's short name, and that path then opens
// that file instead; a listed name may have been mapped onto another's.
// The path has passed the existence test, which a name holding '*' or '?'
// fails, so the lookup never takes it for a pattern.
bool ReachesEntry(const char *path, const WIN32_FIND_DATAA &entry)
{
    WIN32_FIND_DATAA found;
    UniqueFind lookup(FindFirstFileA(path, &found));
    return lookup && std::strcmp(found.cFileName, entry.cFileName) == 0 &&
           std::strcmp(found.cAlternateFileName, entry.cAlternateFileName) == 0;
}

// Whether the path built from the entry's listed name leads to the entry
// itself. The listing maps each character that the code page cannot hold
// by best fit where it can: a fullwidth letter onto the plain one, so the
// name may be a neighbour's; a fullwidth backslash or solidus, or the yen
// sign in a double-byte code page, onto a separator, so the path may lead
// into a subfolder or out of the folder; fullwidth full stops onto "..".
// Only a name that is not a plain 8.3 name can have been mapped, and every
// such name has a short name: a plain one leads to its entry. Another
// leads to it when no other entry of the folder bears its name; failing
// that, and for a name holding a separator byte (which in a double-byte
// code page may be the second byte of a character) or a colon (which may
// name a stream of another file), the lookup decides.
bool OwnPathLeadsToEntry(const char *path, const WIN32_FIND_DATAA &entry, FolderNames &names)
{
    if (!Exists(path))
        return false;
    bool holdsSeparator = std::strpbrk(entry.cFileName, "\\/:") != nullptr;
    if (entry.cAlternateFileName[0] == '\0' && !holdsSeparator)
        return true;
    if (!holdsSeparator && names.NamesOnlyThisEntry(entry))
        return true;
    return ReachesEntry(path, entry);
}

// text as an absolute \\?\ path into extended; false when it does not
// fit or names a device itself.
bool Extended(const char *text, char (&extended)[kPathRoom])
{
    static const char kPrefix[] = "\\\\?\\";
    static const char kUncPrefix[] = "\\\\?\\UNC";
    if (std::strncmp(text, kPrefix, 4) == 0)
    {
        size_t length = strnlen(text, kPathRoom);
        if (length >= kPathRoom)
            return false;
        std::memcpy(extended, text, length + 1);
        return true;
    }
    char full[kPathRoom];
    DWORD length = GetFullPathNameA(text, kPathRoom, full, nullptr);
    if (length == 0 || length >= kPathRoom || std::strncmp(full, "\\\\.\\", 4) == 0)
        return false;
    bool unc = full[0] == '\\' && full[1] == '\\';
    // "\\server\share" becomes "\\?\UNC\server\share": the first
    // backslash of the two stays.
    const char *prefix = unc ? kUncPrefix : kPrefix;
    const char *rest = unc ? full + 1 : full;
    size_t prefixLength = std::strlen(prefix), restLength = std::strlen(rest);
    if (prefixLength + restLength >= kPathRoom)
        return false;
    std::memcpy(extended, prefix, prefixLength);
    std::memcpy(extended + prefixLength, rest, restLength + 1);
    return true;
}

} // namespace

bool IsDotEntry(const WIN32_FIND_DATAA &entry)
{
    const char *name = entry.cFileName;
    return entry.cAlternateFileName[0] == '\0' &&
           (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0);
}


FolderTexts::FolderTexts(const char *dir) : dir_(dir), dirLength_(strnlen(dir, kPathRoom)) {}

bool FolderTexts::Join(char (&room)[kPathRoom], const char *tail)
{
    return JoinPath(room, dir_, dirLength_, tail);
}

bool FolderTexts::JoinShort(char (&room)[kPathRoom], const char *tail)
{
    return !JoinPath(room, dir_, dirLength_, tail) && Short() &&
           JoinPath(room, short_, std::strlen(short_), tail);
}

bool FolderTexts::JoinExtended(char (&room)[kPathRoom], const char *tail)
{
    char extended[kPathRoom];
    if (Extended(dir_, extended) && JoinPath(room, extended, std::strlen(extended), tail))
        return true;
    return Short() && Extended(short_, extended) &&
           JoinPath(room, extended, std::strlen(extended), tail);
}

bool FolderTexts::Short()
{
    if (shortState_ == State::Unknown)
    {
        DWORD length = GetShortPathNameA(dir_, short_, kPathRoom);
        shortState_ = length > 0 && length < kPathRoom ? State::Known : State::None;
    }
    return shortState_ == State::Known;
}

bool BuildPathToCheck(char (&room)[kPathRoom], FolderTexts &folder,
                      const WIN32_FIND_DATAA &entry, FolderNames &names)
{
    const char *name = entry.cFileName;
    const char *shortName = entry.cAlternateFileName[0] != '\0' ? entry.cAlternateFileName : nullptr;
    if (IsDeviceName(name))
    {
        if (folder.JoinExtended(room, name) && Exists(room) && ReachesEntry(room, entry))
            return true;
    }
    else if (folder.Join(room, name) && OwnPathLeadsToEntry(room, entry, names))
        return true;
    if (shortName && folder.Join(room, shortName) && Exists(room) && ReachesEntry(room, entry))
        return true;
    if (!IsDeviceName(name) && folder.JoinShort(room, name) && OwnPathLeadsToEntry(room, entry, names))
        return true;
    return shortName && folder.JoinShort(room, shortName) && Exists(room) &&
           ReachesEntry(room, entry);
}
