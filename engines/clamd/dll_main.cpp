// The clamd engine's own DLL entry point, DllInstall for its settings, and
// its turn counter. The other entry points are the shared ones of
// comserver/server_module.
#include "engines/clamd/clamd_engine.h"
#include "engines/clamd/settings.h"
#include "engines/clamd/settings_source.h"
#include "comserver/engine_methods.h"
#include "comserver/server_module.h"
#include "comserver/registration.h"

#include <windows.h>
#include <new>
#include <string>

namespace {
LONG g_turns;

// An empty or blank text names nothing to store: plain registration
// (without /i) is the way to the defaults.
bool IsBlank(const std::string &text)
{
    return text.find_first_not_of(" \t") == std::string::npos;
}
} // namespace

// COM unloads the DLL when a host's last apartment ends, which would start
// every scan on the first daemon again: the first turn keeps the DLL
// loaded for the rest of the process, and the count with it.
unsigned long NextDaemonTurn()
{
    static HMODULE pinned = nullptr;
    if (!pinned)
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCSTR>(&g_turns), &pinned);
    return static_cast<unsigned long>(InterlockedIncrement(&g_turns) - 1);
}

// regsvr32 /i:"<settings>" registers the engine and stores the settings
// beside the class; regsvr32 /u /i removes them. regsvr32 calls
// DllRegisterServer first (unless given /n), which has already made this
// DLL the class's server by then: so the settings are checked before
// anything of their own is written, and when they are refused (malformed,
// empty or blank) the server entry that DllRegisterServer replaced is put
// back, and the registration is as it was. Settings are written or
// removed only while the class names this DLL, never another engine's.
namespace {

HRESULT Install(BOOL install, const wchar_t *commandLine)
{
    if (!install)
    {
        HRESULT hr = IsRegisteredServer(ServerModule(), CLSID_EngineKernel);
        if (hr != S_OK)
            return hr;
        return DeleteServerSetting(CLSID_EngineKernel, kSettingsValueName);
    }
    std::string text;
    ClamdSettings settings;
    std::string fault;
    if (!NarrowSettings(commandLine ? commandLine : L"", text, fault) || IsBlank(text) ||
        !ParseSettings(text, settings, fault))
    {
        RestorePreviousServer(ServerModule(), CLSID_EngineKernel);
        return E_INVALIDARG;
    }
    HRESULT hr = IsRegisteredServer(ServerModule(), CLSID_EngineKernel);
    if (hr == S_FALSE)
        hr = RegisterInprocServer(ServerModule(), CLSID_EngineKernel);
    if (FAILED(hr))
        return hr;
    hr = WriteServerSetting(CLSID_EngineKernel, kSettingsValueName, text);
    if (FAILED(hr))
        RestorePreviousServer(ServerModule(), CLSID_EngineKernel);
    return hr;
}

} // namespace

extern "C" HRESULT __stdcall DllInstall(BOOL install, const wchar_t *commandLine)
{
    return ResultOrOutOfMemory([=] { return Install(install, commandLine); });
}
