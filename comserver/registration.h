// Registration of an in-process COM server, as its DllRegisterServer and
// DllUnregisterServer do it: machine-wide, since that is where COM looks.
#pragma once

#include <windows.h>

// Makes module the in-process server of clsid, with ThreadingModel
// "Both": the engine's interfaces have no proxy, so it must be created
// directly in any apartment.
HRESULT RegisterInprocServer(HMODULE module, REFCLSID clsid);
HRESULT UnregisterInprocServer(REFCLSID clsid);
