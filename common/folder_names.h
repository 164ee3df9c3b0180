#pragma once

#include <windows.h>
#include <cstddef>
#include <cstdint>

// The names of a folder's entries as one listing gave them, to tell
// whether the path built from an entry's listed name can open only that
// entry. A path opens the entry whose name or short name it names, without
// regard to case and to trailing dots and blanks; so when no other entry
// of the folder is named so, and the name is no device's, the path leads
// to the listed entry. The folder is listed when first asked about, once.
class FolderNames
{
public:
    // pattern: the folder's text and "\*"; kept, not copied.
    explicit FolderNames(const char *pattern) : pattern_(pattern) {}
    FolderNames(const FolderNames &) = delete;
    FolderNames &operator=(const FolderNames &) = delete;
    ~FolderNames();

    // Whether the entry was in the listing and its listed name, as a path
    // takes it, was no other entry's name or short name, nor empty, nor a
    // device's. False for every entry when the listing, the memory for it
    // or the keying of a name failed.
    bool NamesOnlyThisEntry(const WIN32_FIND_DATAA &entry);

private:
    bool Take();
    bool Add(const WIN32_FIND_DATAA &entry);

    const char *pattern_;
    bool taken_ = false;
    bool known_ = false;

    // Keys of every listed name and short name, and of every entry's pair
    // of the two; sorted once the listing ends.
    uint64_t *names_ = nullptr;
    size_t nameCount_ = 0;
    uint64_t *entries_ = nullptr;
    size_t entryCount_ = 0;
    size_t room_ = 0;   // entries that the two arrays have room for
};
