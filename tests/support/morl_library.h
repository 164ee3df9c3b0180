// morl.dll as a host sees it: loaded by path, its exports resolved by name.
#pragma once

#include <windows.h>
#include <string>

using ScanDirectoryFn = int(__cdecl *)(const char *);
using GetErrorStringFn = char *(__cdecl *)(char *, unsigned int);

class MorlLibrary
{
public:
    MorlLibrary();
    MorlLibrary(const MorlLibrary &) = delete;
    MorlLibrary &operator=(const MorlLibrary &) = delete;
    ~MorlLibrary();

    HMODULE Module() const { return module_; }
    int ScanDirectory(const char *dir) const { return scanDirectory_(dir); }
    char *GetErrorString(char *buf, unsigned int size) const { return getErrorString_(buf, size); }
    // The whole status text, fetched into a buffer that grows until it fits.
    std::string StatusText() const;

    static std::string PathBesideTests(const char *fileName);

private:
    HMODULE module_;
    ScanDirectoryFn scanDirectory_;
    GetErrorStringFn getErrorString_;
};
