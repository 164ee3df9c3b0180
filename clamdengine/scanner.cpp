// The clamd engine's scanner object: IEngineScanner, a tear-off of the
// kernel that keeps it alive. Each file is opened here and streamed to
// the daemon over the kernel's session.
#include "clamdengine/clamd_engine.h"
#include "clamdengine/daemon_pool.h"
#include "comserver/file_handle.h"
#include "comserver/last_error.h"

#include <windows.h>
#include <new>
#include <string>

namespace {

class Scanner final : public IEngineScanner
{
public:
    Scanner(IEngineKernel *kernel, std::shared_ptr<DaemonPool> pool)
        : kernel_(kernel), pool_(std::move(pool))
    {
        kernel_->AddRef();
        ObjectCreated();
    }
    Scanner(const Scanner &) = delete;
    Scanner &operator=(const Scanner &) = delete;
    ~Scanner()
    {
        pool_.reset();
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

    // A file that cannot be read, or that the daemon gave no verdict on,
    // is a failed scan, not an infected one.
    HRESULT STDMETHODCALLTYPE ScanFile(const char *path, DWORD) override
    {
        infected_ = false;
        if (!path)
            return E_POINTER;
        FileHandle file(CreateFileA(path, GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                                    nullptr));
        if (!file.IsValid())
            return FailureFromLastError();
        try
        {
            HRESULT hr = pool_->Scan(path, file.Get(), infection_);
            infected_ = hr == ENGINE_E_INFECTED;
            return hr;
        }
        catch (const std::bad_alloc &)
        {
            return E_OUTOFMEMORY;
        }
    }

    // Valid until the next ScanFile.
    HRESULT STDMETHODCALLTYPE GetInfectionName(const char **name) override
    {
        if (!name)
            return E_POINTER;
        if (!infected_)
            return S_FALSE;
        *name = infection_.c_str();
        return S_OK;
    }

private:
    LONG refs_ = 1;
    IEngineKernel *kernel_;
    std::shared_ptr<DaemonPool> pool_;
    std::string infection_;
    bool infected_ = false;
};

} // namespace

IEngineScanner *CreateScanner(IEngineKernel *kernel, std::shared_ptr<DaemonPool> pool)
{
    try
    {
        return new Scanner(kernel, std::move(pool));
    }
    catch (const std::bad_alloc &)
    {
        return nullptr;
    }
}
