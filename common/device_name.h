// Names that Windows takes for a device wherever they stand in a path
// (C:\files\nul.txt opens NUL), unless the path is in its \\?\ form.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, and COM and LPT with one character
// more, in any case, whatever follows from a dot or a colon on, with
// blanks before it. Wider than the system's own list (COM0, COMX) on
// purpose: a name taken for a device is only opened by another path.
inline bool IsDeviceName(const char *name)
{
    size_t length = std::strcspn(name, ".:");
    while (length > 0 && name[length - 1] == ' ')
        --length;
    char stem[8] = {};
    if (length < 3 || length > 7)
        return false;
    for (size_t i = 0; i < length; ++i)
    {
        char c = name[i];
        stem[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    for (const char *device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (std::strcmp(stem, device) == 0)
            return true;
    return length == 4 && (std::strncmp(stem, "COM", 3) == 0 || std::strncmp(stem, "LPT", 3) == 0);
}
