// The clamd engine's kernel object: IEngineKernel. Initialize reads the
// settings and opens a session with the first daemon that answers; the
// scanner then uses that session.
#include "comserver/com_object.h"
#include "comserver/engine_methods.h"
#include "engines/clamd/clamd_engine.h"
#include "engines/clamd/daemon_pool.h"
#include "engines/clamd/settings_source.h"
#include "engines/clamd/socket.h"

#include <windows.h>
#include <new>
#include <string>

namespace {

class Kernel final : public ComObject<IEngineKernel>
{
public:
    ~Kernel() override
    {
        pool_.reset();   // ends the session while Winsock is still up
    }

    HRESULT STDMETHODCALLTYPE GetVersionInfo(EngineVersionInfo *info) override
    {
        if (!info)
            return E_POINTER;
        if (!pool_)
            return ENGINE_E_NOT_INITIALIZED;
        MappedVersion mapped = MapVersion(pool_->Version());
        *info = EngineVersionInfo{};
        info->majorVersion = mapped.major;
        info->buildNumber = mapped.build;
        info->definitionsNumber = mapped.definitions;
        info->definitionsLetter = pool_->VersionsDiffer() ? kMixedPoolLetter : mapped.letter;
        return S_OK;
    }

    // The text stays valid as long as the kernel lives. Nothing is pending
    // before Initialize: every start-up failure is Initialize's.
    HRESULT STDMETHODCALLTYPE GetErrorText(HRESULT code, const char **text) override
    {
        return startFailure_.Text(code, text);
    }

    HRESULT STDMETHODCALLTYPE Initialize(DWORD) override
    {
        if (pool_)
            return S_OK;
        return ResultOrOutOfMemory([this] { return Start(); });
    }

private:
    // The scanner is there once a session is open.
    HRESULT QueryOther(REFIID riid, void **out) override
    {
        if (riid == IID_IEngineScanner && pool_)
            return CreateScanner(this, pool_, out);
        return E_NOINTERFACE;
    }

    HRESULT Start()
    {
        if (winsock_.Error() != 0)
            return startFailure_.Fail(ENGINE_E_CLAMD_UNREACHABLE,
                                      "cannot start Winsock (error " +
                                          std::to_string(winsock_.Error()) + ")");
        ClamdSettings settings;
        std::string fault;
        if (!LoadSettings(settings, fault))
            return startFailure_.Fail(ENGINE_E_BAD_SETTINGS, fault);
        auto pool = std::make_shared<DaemonPool>(settings);
        if (!pool->Open(NextDaemonTurn(), fault))
            return startFailure_.Fail(ENGINE_E_CLAMD_UNREACHABLE, fault);
        pool_ = std::move(pool);
        return S_OK;
    }

    WinsockScope winsock_;
    StartFailure startFailure_;
    std::shared_ptr<DaemonPool> pool_;
};

} // namespace

HRESULT CreateKernel(REFIID riid, void **out)
{
    return CreateObject<Kernel>(riid, out);
}
