#include "comserver/not_checked.h"
#include "comserver/file_handle.h"

namespace {

// Reasons may quote a daemon's reply: keep the line short.
constexpr size_t kMaxReasonLength = 200;

} // namespace

std::string NotCheckedName(const std::string &reason)
{
    std::string name = kNotCheckedPrefix;
    const std::string &text = reason.empty() ? std::string("no verdict") : reason;
    for (size_t i = 0; i < text.size() && i < kMaxReasonLength; ++i)
    {
        char c = text[i];
        name += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    if (text.size() > kMaxReasonLength)
        name += "...";
    return name;
}

bool IsGoneError(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string FileErrorText(DWORD error)
{
    switch (error)
    {
    case ERROR_ACCESS_DENIED:
        return "access denied";
    case ERROR_SHARING_VIOLATION:
        return "in use by another program";
    case ERROR_LOCK_VIOLATION:
        return "locked by another program";
    case kNotDiskFileError:
        return "not a disk file";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return "out of memory";
    default:
        return "error " + std::to_string(error);
    }
}
