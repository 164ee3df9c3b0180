#include "host/single_file.h"
#include "common/system_text.h"
#include "common/unique_handle.h"
#include "host/folder.h"
#include "host/text.h"

#include <windows.h>

namespace {

// Names tried for the private folder before giving up: another process
// may hold the first ones.
constexpr unsigned kFolderAttempts = 100;
// The longest extension kept on the entry, which engines may look at.
constexpr size_t kMaxExtension = 8;

bool IsPlainAscii(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
}

// The entry's name: plain ASCII, so that any code page names it, with
// the file's extension when that is plain too.
std::wstring EntryName(const std::wstring &file)
{
    size_t slash = file.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? file : file.substr(slash + 1);
    size_t dot = name.rfind(L'.');
    std::wstring extension = dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
    if (extension.empty() || extension.size() > kMaxExtension)
        return L"file";
    for (wchar_t c : extension)
        if (!IsPlainAscii(c))
            return L"file";
    return L"file." + extension;
}

bool TempFolder(std::wstring &temp)
{
    if (!FillText(temp, [](wchar_t *room, DWORD size, DWORD &needed) {
            return LengthOrRoom(GetTempPathW(size, room), size, needed);
        }))
        return false;
    if (temp.back() != L'\\')
        temp += L'\\';
    return true;
}

// What shows that two names open one file. The volume's serial number is
// left out: Wine gives each drive its own, though a hard link made from
// C: reaches a file on Z: when both lie on one Unix file system.
struct FileId
{
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    DWORD sizeHigh = 0;
    DWORD sizeLow = 0;
    bool operator==(const FileId &other) const
    {
        return indexHigh == other.indexHigh && indexLow == other.indexLow &&
               sizeHigh == other.sizeHigh && sizeLow == other.sizeLow;
    }
};

// Opens path for its attributes only; false, with the error, when it
// cannot be opened or is no disk file.
bool OpenForId(const std::wstring &path, FileId &id, DWORD &error)
{
    UniqueFile file(CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file)
    {
        error = GetLastError();
        return false;
    }
    if (GetFileType(file.Get()) != FILE_TYPE_DISK)
    {
        error = ERROR_BAD_FILE_TYPE;
        return false;
    }
    if (!GetFileInformationByHandle(file.Get(), &info))
    {
        error = GetLastError();
        return false;
    }
    id.indexHigh = info.nFileIndexHigh;
    id.indexLow = info.nFileIndexLow;
    id.sizeHigh = info.nFileSizeHigh;
    id.sizeLow = info.nFileSizeLow;
    return true;
}

// A hard link counts only when it leads to the file itself: a link call
// that reports success without making one is not taken for one. A link
// is made only on the file's own file system, so its index tells it.
bool LinkTo(const std::wstring &file, const FileId &fileId, const std::wstring &entry)
{
    if (!CreateHardLinkW(WidePath(entry).c_str(), WidePath(file).c_str(), nullptr))
        return false;
    FileId entryId;
    DWORD error;
    if (OpenForId(entry, entryId, error) && entryId == fileId)
        return true;
    DeleteFileW(WidePath(entry).c_str());
    return false;
}

} // namespace

bool IsFileArgument(const std::wstring &path)
{
    if (path.empty())
        return false;
    DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

SingleFile::Outcome SingleFile::Place(const std::wstring &file, std::wstring &reason)
{
    FileId fileId;
    DWORD error = 0;
    if (!OpenForId(file, fileId, error))
    {
        reason = error == ERROR_BAD_FILE_TYPE ? L"neither a folder nor a plain file"
                                              : L"cannot open the file: " + SystemText(error);
        return error == ERROR_BAD_FILE_TYPE ? Outcome::NotAFile : Outcome::Unplaceable;
    }
    std::wstring temp;
    if (!TempFolder(temp))
    {
        reason = L"no temporary folder to check it in";
        return Outcome::Unplaceable;
    }
    for (unsigned attempt = 0; attempt < kFolderAttempts && folder_.empty(); ++attempt)
    {
        std::wstring candidate = temp + L"morlscan-" + std::to_wstring(GetCurrentProcessId()) +
                                 L"-" + std::to_wstring(attempt);
        if (CreateDirectoryW(WidePath(candidate).c_str(), nullptr))
            folder_ = candidate;
        else if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (folder_.empty())
    {
        reason = L"cannot make a folder to check it in: " + SystemText(GetLastError());
        return Outcome::Unplaceable;
    }
    // Set first, so that whatever a failed copy left goes with the folder.
    entry_ = folder_ + L"\\" + EntryName(file);
    if (LinkTo(file, fileId, entry_) ||
        CopyFileW(WidePath(file).c_str(), WidePath(entry_).c_str(), TRUE))
        return Outcome::Ready;
    reason = L"cannot link or copy it into a folder to check it in: " +
             SystemText(GetLastError());
    return Outcome::Unplaceable;
}

SingleFile::~SingleFile()
{
    if (!entry_.empty())
        DeleteFileW(WidePath(entry_).c_str());
    if (!folder_.empty())
        RemoveDirectoryW(WidePath(folder_).c_str());
}
