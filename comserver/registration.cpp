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

HRESULT WriteServerSetting(REFCLSID clsid, const char *name, const std::string &value)
{
    RegistryKey key;
    LSTATUS status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, ClassKey(clsid).c_str(), 0, nullptr, 0,
                                     KEY_SET_VALUE, nullptr, key.Put(), nullptr);
    if (status == ERROR_SUCCESS)
        status = SetText(key.Get(), name, value);
    return HRESULT_FROM_WIN32(status);
}

HRESULT DeleteServerSetting(REFCLSID clsid, const char *name)
{
    RegistryKey key;
    LSTATUS status =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, ClassKey(clsid).c_str(), 0, KEY_SET_VALUE, key.Put());
    if (status == ERROR_SUCCESS)
        status = RegDeleteValueA(key.Get(), name);
    if (status == ERROR_FILE_NOT_FOUND)
        return S_OK;
    return HRESULT_FROM_WIN32(status);
}

LSTATUS ReadServerSetting(REFCLSID clsid, const char *name, std::string &value)
{
    RegistryKey key;
    LSTATUS status =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, ClassKey(clsid).c_str(), 0, KEY_QUERY_VALUE, key.Put());
    if (status != ERROR_SUCCESS)
        return status;
    // The value may change between the two calls: ask again while it grows.
    for (;;)
    {
        DWORD type = 0;
        DWORD size = 0;
        status = RegQueryValueExA(key.Get(), name, nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS)
            return status;
        if (type != REG_SZ)
            return ERROR_INVALID_DATA;
        std::string text(size, '\0');
        status = RegQueryValueExA(key.Get(), name, nullptr, &type,
                                  reinterpret_cast<BYTE *>(&text[0]), &size);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            return status;
        if (type != REG_SZ)
            return ERROR_INVALID_DATA;
        text.resize(size < text.size() ? size : text.size());
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
        value = text;
        return ERROR_SUCCESS;
    }
}
