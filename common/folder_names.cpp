#include "common/folder_names.h"
#include "common/device_name.h"
#include "common/unique_handle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kOffsetBasis = 14695981039346656037ull;
constexpr uint64_t kPrime = 1099511628211ull;

uint64_t Mix(uint64_t hash, uint64_t value)
{
    for (int i = 0; i < 4; ++i)
    {
        hash ^= (value >> (16 * i)) & 0xFFFF;
        hash *= kPrime;
    }
    return hash;
}

// Keys that no name's hash takes: a name that leaves nothing (as "." and
// ".." do, which lead to folders, not to a neighbour), and one that cannot
// be keyed, which makes the folder's names unknown.
constexpr uint64_t kEmptyKey = 0;
constexpr uint64_t kUnknownKey = 1;

// A key of name as a path takes it: in the code page's characters,
// upper-cased, with trailing dots and blanks gone.
uint64_t NameKey(const char *name)
{
    if (name[0] == '\0')
        return kEmptyKey;
    WCHAR wide[MAX_PATH];
    int length = MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MAX_PATH) - 1;
    if (length < 0)
        return kUnknownKey;
    while (length > 0 && (wide[length - 1] == L'.' || wide[length - 1] == L' '))
        --length;
    if (length == 0)
        return kEmptyKey;
    WCHAR upper[MAX_PATH];
    length = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide, length, upper, MAX_PATH);
    if (length <= 0)
        return kUnknownKey;
    uint64_t hash = kOffsetBasis;
    for (int i = 0; i < length; ++i)
        hash = (hash ^ upper[i]) * kPrime;
    return hash > kUnknownKey ? hash : kUnknownKey + 1;
}

struct EntryKeys
{
    uint64_t name;
    uint64_t shortName;   // kEmptyKey when there is none
    uint64_t pair;        // of the two, for the entry itself
};

EntryKeys KeysOf(const WIN32_FIND_DATAA &entry)
{
    EntryKeys keys;
    keys.name = NameKey(entry.cFileName);
    keys.shortName = NameKey(entry.cAlternateFileName);
    keys.pair = Mix(keys.name, keys.shortName);
    return keys;
}

size_t CountOf(const uint64_t *keys, size_t count, uint64_t key)
{
    auto range = std::equal_range(keys, keys + count, key);
    return static_cast<size_t>(range.second - range.first);
}

} // namespace

FolderNames::~FolderNames()
{
    std::free(names_);
    std::free(entries_);
}

bool FolderNames::Add(const WIN32_FIND_DATAA &entry)
{
    if (entryCount_ == room_)
    {
        size_t room = room_ ? room_ * 2 : 256;
        if (room > SIZE_MAX / (2 * sizeof(uint64_t)))
            return false;
        void *names = std::realloc(names_, room * 2 * sizeof(uint64_t));
        if (!names)
            return false;
        names_ = static_cast<uint64_t *>(names);
        void *entries = std::realloc(entries_, room * sizeof(uint64_t));
        if (!entries)
            return false;
        entries_ = static_cast<uint64_t *>(entries);
        room_ = room;
    }
    EntryKeys keys = KeysOf(entry);
    if (keys.name == kUnknownKey || keys.shortName == kUnknownKey)
        return false;
    names_[nameCount_++] = keys.name;
    if (entry.cAlternateFileName[0] != '\0')
        names_[nameCount_++] = keys.shortName;
    entries_[entryCount_++] = keys.pair;
    return true;
}

bool FolderNames::Take()
{
    WIN32_FIND_DATAA entry;
    UniqueFind listing(FindFirstFileA(pattern_, &entry));
    if (!listing)
        return false;
    // Every entry is keyed, or none is trusted.
    bool whole = true;
    do
        whole = Add(entry);
    while (whole && FindNextFileA(listing.Get(), &entry));
    listing.Reset();
    if (!whole)
    {
        nameCount_ = entryCount_ = 0;
        return false;
    }
    std::sort(names_, names_ + nameCount_);
    std::sort(entries_, entries_ + entryCount_);
    return true;
}

bool FolderNames::NamesOnlyThisEntry(const WIN32_FIND_DATAA &entry)
{
    if (!taken_)
    {
        taken_ = true;
        known_ = Take();
    }
    if (!known_ || IsDeviceName(entry.cFileName))
        return false;
    EntryKeys keys = KeysOf(entry);
    return keys.name > kUnknownKey && CountOf(entries_, entryCount_, keys.pair) == 1 &&
           CountOf(names_, nameCount_, keys.name) == 1;
}
