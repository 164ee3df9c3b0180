// The reference engine's scanner object: IEngineScanner, a tear-off of the
// kernel that keeps it alive. Files are streamed through the signature
// matcher in fixed pieces, so memory stays bounded whatever their size.
#include "comserver/com_object.h"
#include "comserver/engine_methods.h"
#include "comserver/file_handle.h"
#include "comserver/not_checked.h"
#include "common/last_error.h"
#include "engines/reference/ref_engine.h"
#include "engines/reference/segment_scan.h"
#include "engines/reference/test_file.h"

#include <windows.h>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {

// Large enough that a read costs little next to the bytes it brings, small
// enough that the piece stays in the processor's cache while it is matched.
constexpr DWORD kPieceSize = 256 * 1024;

// A file this large is matched in segments of kSegment bytes or more, on
// as many threads as the processors the process may run on and
// kMaxThreads at most: matching, not reading, is what the scan of a file
// of a few hundred KiB or more waits for. Each thread takes the next
// segment as it is done with one, so that none waits long for another.
// The threads are the scanner's own, made at its first such file: a
// segment costs a wake-up, not a thread.
constexpr ULONGLONG kSegment = 128 * 1024;
constexpr unsigned kMaxThreads = 8;
static_assert(kMaxThreads <= kMaxSegments);

unsigned CountProcessors()
{
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process)
    {
        unsigned count = 0;
        for (; process; process &= process - 1)
            ++count;
        return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1u;
}

unsigned Threads()
{
    static const unsigned processors = CountProcessors();
    return processors < kMaxThreads ? processors : kMaxThreads;
}

// 1 when the file is matched on this thread alone.
unsigned SegmentsFor(ULONGLONG size)
{
    if (Threads() < 2)
        return 1;
    ULONGLONG segments = size / kSegment;
    if (segments > kMaxSegments)
        segments = kMaxSegments;
    return segments ? static_cast<unsigned>(segments) : 1u;
}

// What failed, for the not-checked name: "access denied", "out of memory".
std::string FailureText(HRESULT hr)
{
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32)
        return FileErrorText(HRESULT_CODE(hr));
    if (hr == E_OUTOFMEMORY)
        return "out of memory";
    char text[24];
    std::snprintf(text, sizeof text, "error 0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

class Scanner final : public ComObject<IEngineScanner>
{
public:
    Scanner(IEngineKernel *kernel, std::shared_ptr<const LoadedSignatures> signatures,
            bool reportNotChecked)
        : ComObject(kernel), signatures_(std::move(signatures)), piece_(kPieceSize),
          reportNotChecked_(reportNotChecked)
    {
    }

    // A file that cannot be opened or read is reported under the
    // not-checked name, or with MORL_NOT_CHECKED=clean is a failed scan.
    // A file that is gone is neither: there is nothing left to judge.
    HRESULT STDMETHODCALLTYPE ScanFile(const char *path, DWORD) override
    {
        infection_ = nullptr;
        if (!path)
            return E_POINTER;
        UniqueFile file(OpenToScan(path));
        if (!file)
        {
            DWORD error = GetLastError();
            if (IsGoneError(error))
                return FailureFromWin32(error);
            return NotChecked("cannot open the file", FailureFromWin32(error));
        }
        HRESULT hr = Match(file.Get());
        if (FAILED(hr) && hr != ENGINE_E_INFECTED)
            return NotChecked("cannot read the file", hr);
        return hr;
    }

    // Valid until the next ScanFile; the names belong to the signatures.
    HRESULT STDMETHODCALLTYPE GetInfectionName(const char **name) override
    {
        return GiveInfectionName(infection_, name);
    }

private:
    // The failure hr as the settings want it: reported under the
    // not-checked name with what failed, or returned.
    HRESULT NotChecked(const char *what, HRESULT hr)
    {
        if (!reportNotChecked_)
            return hr;
        try
        {
            notChecked_ = NotCheckedName(std::string(what) + " (" + FailureText(hr) + ")");
            infection_ = notChecked_.c_str();
        }
        catch (const std::bad_alloc &)
        {
            infection_ = kNotCheckedOutOfMemory;
        }
        return ENGINE_E_INFECTED;
    }

    // The verdict on the open file: ENGINE_E_INFECTED with infection_ set,
    // S_OK, or the failure that stopped the reading.
    HRESULT Match(HANDLE file)
    {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(file, &size))
            return FailureFromLastError();

        unsigned segments = SegmentsFor(static_cast<ULONGLONG>(size.QuadPart));
        if (segments > 1)
        {
            SegmentScanResult result =
                workers_.Scan(signatures_->matcher, file, static_cast<ULONGLONG>(size.QuadPart),
                              segments, kPieceSize, Threads() - 1);
            if (result.pattern >= 0)
            {
                infection_ = signatures_->set.signatures[result.pattern].name.c_str();
                return ENGINE_E_INFECTED;
            }
            return result.error;
        }

        PatternMatcher::Cursor cursor;
        ULONGLONG total = 0;
        for (;;)
        {
            DWORD read = 0;
            if (!ReadFile(file, piece_.data(), kPieceSize, &read, nullptr))
                return FailureFromLastError();
            if (read == 0)
                break;
            const uint8_t *bytes = piece_.data();
            // A small file comes in one piece; the test file is one.
            if (total == 0 && size.QuadPart <= static_cast<LONGLONG>(kTestFileMaxSize) &&
                read == size.QuadPart && IsTestFile(bytes, read))
            {
                infection_ = kTestFileName;
                return ENGINE_E_INFECTED;
            }
            total += read;
            int found = signatures_->matcher.Feed(cursor, bytes, read);
            if (found >= 0)
            {
                infection_ = signatures_->set.signatures[found].name.c_str();
                return ENGINE_E_INFECTED;
            }
        }
        return S_OK;
    }

    std::shared_ptr<const LoadedSignatures> signatures_;
    std::vector<uint8_t> piece_;
    const char *infection_ = nullptr;
    std::string notChecked_;   // the name infection_ points at for a file not checked
    bool reportNotChecked_;
    SegmentWorkers workers_;
};

} // namespace

HRESULT CreateScanner(IEngineKernel *kernel, std::shared_ptr<const LoadedSignatures> signatures,
                      bool reportNotChecked, void **out)
{
    return CreateObject<Scanner>(IID_IEngineScanner, out, kernel, std::move(signatures),
                                 reportNotChecked);
}
