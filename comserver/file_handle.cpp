#include "comserver/file_handle.h"
#include "common/system_text.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// Whether path, made absolute as CreateFileA would, reaches a device
// rather than a file of a volume: the system turns a device's name into
// \\.\NAME, and a \\?\ path is a disk path only with a drive or UNC\.
bool NamesDevice(const char *path)
{
    std::string full;
    if (!FillText(full, [path](char *room, DWORD size, DWORD &needed) {
            return LengthOrRoom(GetFullPathNameA(path, size, room, nullptr), size, needed);
        }))
        return false;   // CreateFileA fails on it too
    if (full.compare(0, 4, "\\\\.\\") == 0)
        return true;
    if (full.compare(0, 4, "\\\\?\\") != 0)
        return false;
    const std::string rest = full.substr(4);
    bool drive = rest.size() >= 3 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
                 rest[1] == ':' && rest[2] == '\\';
    bool unc = rest.size() >= 4 && _strnicmp(rest.c_str(), "UNC\\", 4) == 0;
    return !drive && !unc;
}

} // namespace

HANDLE OpenToScan(const char *path)
{
    if (NamesDevice(path))
    {
        SetLastError(kNotDiskFileError);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = CreateFileA(path, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK)
    {
        CloseHandle(file);
        SetLastError(kNotDiskFileError);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}
