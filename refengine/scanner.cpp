// The reference engine's scanner object: IEngineScanner, a tear-off of the
// kernel that keeps it alive. Files are streamed through the signature
// matcher in fixed pieces, so memory stays bounded whatever their size.
#include "comserver/file_handle.h"
#include "comserver/last_error.h"
#include "refengine/ref_engine.h"
#include "refengine/segment_scan.h"
#include "refengine/test_file.h"

#include <windows.h>
#include <new>
#include <vector>

namespace {

// Large enough that a read costs little next to the bytes it brings, small
// enough that the piece stays in the processor's cache while it is matched.
constexpr DWORD kPieceSize = 256 * 1024;

// A file this large is matched in segments of at least kMinSegment bytes,
// one thread each, as many as there are processors and kMaxSegments at
// most: matching, not reading, is what a large file's scan waits for.
constexpr ULONGLONG kMinSegment = 8 * 1024 * 1024;
constexpr unsigned kMaxSegments = 8;

unsigned SegmentsFor(ULONGLONG size)
{
    static const unsigned processors = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwNumberOfProcessors ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1u;
    }();
    ULONGLONG segments = size / kMinSegment;
    if (segments > processors)
        segments = processors;
    if (segments > kMaxSegments)
        segments = kMaxSegments;
    return segments ? static_cast<unsigned>(segments) : 1u;
}

class Scanner final : public IEngineScanner
{
public:
    Scanner(IEngineKernel *kernel, std::shared_ptr<const LoadedSignatures> signatures)
        : kernel_(kernel), signatures_(std::move(signatures)), piece_(kPieceSize)
    {
        kernel_->AddRef();
        ObjectCreated();
    }
    Scanner(const Scanner &) = delete;
    Scanner &operator=(const Scanner &) = delete;
    ~Scanner()
    {
        kernel_->Release();
        ObjectDestroyed();
    }

    // Everything but the scanner itself is the kernel's.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override
    {
        if (!out)
            return E_POINTER;
        if (riid != IID_IEngineScanner)
            return kernel_->QueryInterface(riid, out);
        AddRef();
        *out = static_cast<IEngineScanner *>(this);
        return S_OK;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }

    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG refs = InterlockedDecrement(&refs_);
        if (refs == 0)
            delete this;
        return refs;
    }

    // A file that cannot be read is a failed scan, not an infected one.
    HRESULT STDMETHODCALLTYPE ScanFile(const char *path, DWORD) override
    {
        infection_ = nullptr;
        if (!path)
            return E_POINTER;
        FileHandle file(CreateFileA(path, GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                                    nullptr));
        if (!file.IsValid())
            return FailureFromLastError();

        LARGE_INTEGER size;
        if (!GetFileSizeEx(file.Get(), &size))
            return FailureFromLastError();

        unsigned segments = SegmentsFor(static_cast<ULONGLONG>(size.QuadPart));
        if (segments > 1)
        {
            SegmentScanResult result =
                ScanInSegments(signatures_->matcher, file.Get(),
                               static_cast<ULONGLONG>(size.QuadPart), segments, kPieceSize);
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
            if (!ReadFile(file.Get(), piece_.data(), kPieceSize, &read, nullptr))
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

    // Valid until the next ScanFile; the names belong to the signatures.
    HRESULT STDMETHODCALLTYPE GetInfectionName(const char **name) override
    {
        if (!name)
            return E_POINTER;
        if (!infection_)
            return S_FALSE;
        *name = infection_;
        return S_OK;
    }

private:
    LONG refs_ = 1;
    IEngineKernel *kernel_;
    std::shared_ptr<const LoadedSignatures> signatures_;
    std::vector<uint8_t> piece_;
    const char *infection_ = nullptr;
};

} // namespace

IEngineScanner *CreateScanner(IEngineKernel *kernel,
                              std::shared_ptr<const LoadedSignatures> signatures)
{
    try
    {
        return new Scanner(kernel, std::move(signatures));
    }
    catch (const std::bad_alloc &)
    {
        return nullptr;
    }
}
