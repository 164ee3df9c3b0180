// Texts that a system call writes into a room the caller gives, read
// whole however long they are: the room grows to what the call says it
// needs and the call is made again, also when the text grew in between
// (as WIL's AdaptFixedSizeToAllocatedResult does).
#pragma once

#include <windows.h>
#include <string>

// The most characters a text is given: far beyond any path, variable or
// property, so that a call which keeps asking for more ends.
constexpr DWORD kMaxFilledText = 1u << 20;

// Fills text through fill(room, size, needed), which writes into room (size
// characters, the closing zero among them), sets needed to the characters
// the whole text takes with its zero, and returns false on a failure (its
// error left as the last error). False also when the text outgrows
// kMaxFilledText or keeps growing.
template <typename Char, typename Fill>
bool FillText(std::basic_string<Char> &text, Fill fill, DWORD size = MAX_PATH)
{
    for (int attempt = 0; attempt < 8 && size > 0 && size <= kMaxFilledText; ++attempt)
    {
        std::basic_string<Char> room(size, Char());
        DWORD needed = 0;
        if (!fill(&room[0], size, needed))
            return false;
        if (needed > 0 && needed <= size)
        {
            room.resize(needed - 1);
            text.swap(room);
            return true;
        }
        size = needed;
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
}

// needed for the calls that return the text's length when it fits and
// the room it needs otherwise (GetFullPathNameW, GetLongPathNameW,
// GetShortPathNameW, GetTempPathW): false when answer is 0, a failure.
inline bool LengthOrRoom(DWORD answer, DWORD size, DWORD &needed)
{
    if (answer == 0)
        return false;
    needed = answer < size ? answer + 1 : answer;
    return true;
}

// The full path of module's file, however long; empty when it cannot be
// had. GetModuleFileNameW cuts a path that does not fit and says only
// that: the room is doubled until the path fits.
inline std::wstring ModulePath(HMODULE module)
{
    std::wstring path;
    if (!FillText(path, [module](wchar_t *room, DWORD size, DWORD &needed) {
            DWORD length = GetModuleFileNameW(module, room, size);
            if (length == 0)
                return false;
            needed = length < size ? length + 1 : size * 2;
            return true;
        }))
        return std::wstring();
    return path;
}

// The folder of module's file with its closing backslash; empty when it
// cannot be had.
inline std::wstring ModuleFolder(HMODULE module)
{
    std::wstring path = ModulePath(module);
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The long form of path (each short name in it written out); false when
// path leads nowhere.
inline bool LongPathName(const std::wstring &path, std::wstring &longPath)
{
    return FillText(longPath, [&path](wchar_t *room, DWORD size, DWORD &needed) {
        return LengthOrRoom(GetLongPathNameW(path.c_str(), room, size), size, needed);
    });
}

// The value of the environment variable name; a variable set to an empty
// text gives an empty value. False when it is not set (the last error
// ERROR_ENVVAR_NOT_FOUND) or cannot be read.
inline bool ReadVariable(const wchar_t *name, std::wstring &value)
{
    return FillText(value, [name](wchar_t *room, DWORD size, DWORD &needed) {
        SetLastError(ERROR_SUCCESS);
        DWORD answer = GetEnvironmentVariableW(name, room, size);
        if (answer == 0 && GetLastError() != ERROR_SUCCESS)
            return false;
        needed = answer < size ? answer + 1 : answer;
        return true;
    });
}
