// The clamd engine's scanner object: IEngineScanner, a tear-off of the
// kernel that keeps it alive. Each file is opened here and streamed to
// the daemon over the kernel's session.
#include "comserver/com_object.h"
#include "comserver/engine_methods.h"
#include "engines/clamd/clamd_engine.h"
#include "engines/clamd/daemon_pool.h"
#include "comserver/file_handle.h"
#include "comserver/not_checked.h"
#include "common/last_error.h"

#include <windows.h>
#include <new>
#include <string>

namespace {

// The name when even the reason's text cannot be had.

// A plain file of the listing that is a folder by the time it is opened
// was replaced: as a file it is gone, and not reported.
bool BecameFolder(const char *path)
{
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

class Scanner final : public ComObject<IEngineScanner>
{
public:
    Scanner(IEngineKernel *kernel, std::shared_ptr<DaemonPool> pool)
        : ComObject(kernel), pool_(std::move(pool))
    {
    }

    // A file that cannot be read, or that the daemon gave no verdict on,
    // is reported under the not-checked name, unless the settings say
    // otherwise: then it is a failed scan. A file that is gone is neither.
    HRESULT STDMETHODCALLTYPE ScanFile(const char *path, DWORD) override
    {
        name_ = nullptr;
        if (!path)
            return E_POINTER;
        try
        {
            std::string reason;
            bool gone = false;
            HRESULT hr = Scan(path, reason, gone);
            if (hr == ENGINE_E_INFECTED)
            {
                name_ = infection_.c_str();
                return hr;
            }
            if (FAILED(hr) && !gone)
                gone = BecameFolder(path);
            if (SUCCEEDED(hr) || gone || !pool_->ReportsNotChecked())
                return hr;
            infection_ = NotCheckedName(reason);
            name_ = infection_.c_str();
        }
        catch (const std::bad_alloc &)
        {
            if (!pool_->ReportsNotChecked())
                return E_OUTOFMEMORY;
            name_ = kNotCheckedOutOfMemory;
        }
        return ENGINE_E_INFECTED;
    }

    // Valid until the next ScanFile.
    HRESULT STDMETHODCALLTYPE GetInfectionName(const char **name) override
    {
        return GiveInfectionName(name_, name);
    }

private:
    // The verdict, or a failure with why in reason; gone when the file
    // no longer exists.
    HRESULT Scan(const char *path, std::string &reason, bool &gone)
    {
        UniqueFile file(OpenToScan(path));
        if (!file)
        {
            DWORD error = GetLastError();
            gone = IsGoneError(error);
            reason = "cannot open the file (" + FileErrorText(error) + ")";
            return FailureFromWin32(error);
        }
        return pool_->Scan(path, file.Get(), infection_, reason);
    }

    std::shared_ptr<DaemonPool> pool_;   // dropped before the kernel, whose end ends Winsock
    std::string infection_;
    const char *name_ = nullptr;   // the infection's name after ENGINE_E_INFECTED
};

} // namespace

HRESULT CreateScanner(IEngineKernel *kernel, std::shared_ptr<DaemonPool> pool, void **out)
{
    return CreateObject<Scanner>(IID_IEngineScanner, out, kernel, std::move(pool));
}
