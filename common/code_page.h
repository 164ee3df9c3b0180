// Wide text to and from the bytes of a code page, through the two calls
// that ask for the size and then fill it.
#pragma once

#include <windows.h>
#include <string>

// The bytes of text in codePage as wide text; false, with wide empty,
// when the call refuses them (flags MB_ERR_INVALID_CHARS on bytes that
// the code page has no character for).
inline bool WideFromCodePage(UINT codePage, DWORD flags, const std::string &text,
                             std::wstring &wide)
{
    wide.clear();
    if (text.empty())
        return true;
    const int length = static_cast<int>(text.size());
    int size = MultiByteToWideChar(codePage, flags, text.data(), length, nullptr, 0);
    if (size <= 0)
        return false;
    wide.assign(size, L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), length, &wide[0], size);
    return true;
}

// text in codePage; usedDefault, when given, tells whether the code page's
// default character stood in for one it lacks. Empty when the call fails.
inline std::string CodePageFromWide(UINT codePage, DWORD flags, const std::wstring &text,
                                    BOOL *usedDefault = nullptr)
{
    if (text.empty())
        return std::string();
    const int length = static_cast<int>(text.size());
    int size =
        WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, usedDefault);
    if (size <= 0)
        return std::string();
    std::string bytes(size, '\0');
    WideCharToMultiByte(codePage, flags, text.data(), length, &bytes[0], size, nullptr,
                        usedDefault);
    return bytes;
}
