// Registration of an in-process COM server, as its DllRegisterServer and
// DllUnregisterServer do it: machine-wide, since that is where COM looks.
// Several DLLs may serve one class (the engines do): each changes or
// removes the class only while it is the one that the class names.
#pragma once

#include <windows.h>
#include <string>

// Makes module the in-process server of clsid, with ThreadingModel
// "Both": the engine's interfaces have no proxy, so it must be created
// directly in any apartment. The DLL's path is stored as wide text, so a
// folder outside the ANSI code page is kept as it is. The first call of a
// process remembers the server entry it replaces, for
// RestorePreviousServer.
HRESULT RegisterInprocServer(HMODULE module, REFCLSID clsid);

// Puts back the server entry of clsid as it was before this process's
// first RegisterInprocServer (removing the keys that call made), while the
// class still names module; S_FALSE, changing nothing, when this process
// registered nothing or the class names another server by now.
HRESULT RestorePreviousServer(HMODULE module, REFCLSID clsid);

// S_OK when clsid's InprocServer32 names module's own file, S_FALSE when
// it names another file or none, or the class is not registered.
HRESULT IsRegisteredServer(HMODULE module, REFCLSID clsid);

// Removes clsid's key, with the settings beside it, when its server is
// module; S_FALSE, removing nothing, when the class names another server
// or is not registered.
HRESULT UnregisterInprocServer(HMODULE module, REFCLSID clsid);

// A server's own settings, kept as text values beside its class so that
// they go when the class is unregistered. Reading a value that is not
// there gives ERROR_FILE_NOT_FOUND; one that is not a text, ERROR_INVALID_DATA.
// A value is read as wide text, so that no code page maps a character of
// it onto another; names are ASCII.
HRESULT WriteServerSetting(REFCLSID clsid, const char *name, const std::string &value);
HRESULT DeleteServerSetting(REFCLSID clsid, const char *name);
LSTATUS ReadServerSetting(REFCLSID clsid, const char *name, std::wstring &value);
