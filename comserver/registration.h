// Registration of an in-process COM server, as its DllRegisterServer and
// DllUnregisterServer do it: machine-wide, since that is where COM looks.
#pragma once

#include <windows.h>
#include <string>

// Makes module the in-process server of clsid, with ThreadingModel
// "Both": the engine's interfaces have no proxy, so it must be created
// directly in any apartment.
HRESULT RegisterInprocServer(HMODULE module, REFCLSID clsid);
HRESULT UnregisterInprocServer(REFCLSID clsid);

// A server's own settings, kept as text values beside its class so that
// they go when the class is unregistered. Reading a value that is not
// there gives ERROR_FILE_NOT_FOUND; one that is not a text, ERROR_INVALID_DATA.
HRESULT WriteServerSetting(REFCLSID clsid, const char *name, const std::string &value);
HRESULT DeleteServerSetting(REFCLSID clsid, const char *name);
LSTATUS ReadServerSetting(REFCLSID clsid, const char *name, std::string &value);
