// The clamd engine's own DLL entry point, DllInstall for its settings, and
// its turn counter. The other entry points are the shared ones of
// comserver/server_module.
#include "clamdengine/clamd_engine.h"
#include "clamdengine/settings.h"
#include "clamdengine/settings_source.h"
#include "comserver/server_module.h"
#include "comserver/registration.h"

#include <windows.h>
#include <new>
#include <string>

namespace {
LONG g_turns;

// The settings text as given to regsvr32 /i: plain ASCII, or nothing.
bool NarrowSettings(const wchar_t *wide, std::string &text)
{
    text.clear();
    for (const wchar_t *c = wide; c && *c; ++c)
    {
        if (*c < 0x20 || *c > 0x7E)
            return false;
        text += static_cast<char>(*c);
    }
    return true;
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

// regsvr32 /i:"<settings>" stores the settings beside the class (after
// checking them: malformed ones are refused and nothing is stored);
// regsvr32 /u /i removes them.
extern "C" HRESULT __stdcall DllInstall(BOOL install, const wchar_t *commandLine)
{
    if (!install)
        return DeleteServerSetting(CLSID_EngineKernel, kSettingsValueName);
    try
    {
        std::string text;
        ClamdSettings settings;
        std::string fault;
        if (!NarrowSettings(commandLine, text) || !ParseSettings(text, settings, fault))
            return E_INVALIDARG;
        return WriteServerSetting(CLSID_EngineKernel, kSettingsValueName, text);
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
}
