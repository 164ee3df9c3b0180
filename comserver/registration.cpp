#include "comserver/registration.h"

#include <objbase.h>
#include <string>

namespace {

// Owns an open registry key.
class RegistryKey
{
public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey &) = delete;
    RegistryKey &operator=(const RegistryKey &) = delete;
    ~RegistryKey()
    {
        if (key_)
            RegCloseKey(key_);
    }
    HKEY *Put() { return &key_; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

std::string ClassKey(REFCLSID clsid)
{
    wchar_t wide[40];
    StringFromGUID2(clsid, wide, 40);
    std::string key = "Software\\Classes\\CLSID\\";
    for (const wchar_t *c = wide; *c; ++c)
        key += static_cast<char>(*c);
    return key;
}

LSTATUS SetText(HKEY key, const char *name, const std::string &value)
{
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
}

} // namespace

HRESULT RegisterInprocServer(HMODULE module, REFCLSID clsid)
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(module, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return E_FAIL;

    RegistryKey server;
    LSTATUS status =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, (ClassKey(clsid) + "\\InprocServer32").c_str(), 0,
                        nullptr, 0, KEY_WRITE, nullptr, server.Put(), nullptr);
    if (status == ERROR_SUCCESS)
        status = SetText(server.Get(), nullptr, std::string(path, length));
    if (status == ERROR_SUCCESS)
        status = SetText(server.Get(), "ThreadingModel", "Both");
    return HRESULT_FROM_WIN32(status);
}

HRESULT UnregisterInprocServer(REFCLSID clsid)
{
    LSTATUS status = RegDeleteTreeA(HKEY_LOCAL_MACHINE, ClassKey(clsid).c_str());
    if (status == ERROR_FILE_NOT_FOUND)
        return S_OK;
    return HRESULT_FROM_WIN32(status);
}
