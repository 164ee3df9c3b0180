#include "comserver/not_checked.h"
#include "comserver/file_handle.h"
#include "common/printable.h"

namespace {

// Reasons may quote a daemon's reply: keep the line short.
constexpr size_t kMaxReasonLength = 200;

} // namespace

std::string NotCheckedName(const std::string &reason)
{
    const std::string &text = reason.empty() ? std::string("no verdict") : reason;
    return kNotCheckedPrefix + PrintableExcerpt(text, kMaxReasonLength);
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
