#include "host/unix_root.h"

#include <windows.h>

std::wstring UnixRootPath()
{
    // Wine's own export; on Windows, or where it is missing, the drive a
    // standard prefix maps the root to.
    using DosFileName = WCHAR *(CDECL *)(const char *);
    auto toDos = reinterpret_cast<DosFileName>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_dos_file_name")));
    WCHAR *root = toDos ? toDos("/") : nullptr;
    if (!root)
        return L"Z:\\";
    std::wstring path = root;
    HeapFree(GetProcessHeap(), 0, root);
    return path;
}
