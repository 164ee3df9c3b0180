#include "host/output.h"
#include "host/text.h"

#include <algorithm>

namespace {
// Consoles have refused single writes of much more than this.
constexpr size_t kConsoleChunk = 8192;
}

Output::Output(DWORD standardHandle) : handle_(GetStdHandle(standardHandle)), console_(false)
{
    DWORD mode;
    console_ = handle_ && handle_ != INVALID_HANDLE_VALUE && GetConsoleMode(handle_, &mode);
}

void Output::Write(const std::wstring &text)
{
    if (!console_)
    {
        WriteBytes(Utf8(text));
        return;
    }
    for (size_t done = 0; done < text.size();)
    {
        DWORD size = static_cast<DWORD>(std::min(kConsoleChunk, text.size() - done));
        DWORD written = 0;
        if (!WriteConsoleW(handle_, text.data() + done, size, &written, nullptr) || written == 0)
            return;
        done += written;
    }
}

void Output::WriteBytes(const std::string &bytes)
{
    if (!handle_ || handle_ == INVALID_HANDLE_VALUE)
        return;
    for (size_t done = 0; done < bytes.size();)
    {
        DWORD written = 0;
        if (!WriteFile(handle_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                       &written, nullptr) ||
            written == 0)
            return;
        done += written;
    }
}
