// morl.dll as a host sees it: loaded by path, its exports resolved by
// name, its status text fetched whole.
#pragma once

#include "common/unique_handle.h"

#include <windows.h>
#include <memory>
#include <string>

#include "contract/exports.h"

class MorlLibrary
{
public:
    // Null, with the reason in error (the system's text for a load that
    // failed), when the DLL cannot be loaded or lacks an export.
    static std::unique_ptr<MorlLibrary> Load(const std::wstring &path, std::wstring &error);
    // The same for an ANSI path; the reason comes in UTF-8.
    static std::unique_ptr<MorlLibrary> Load(const std::string &path, std::string &error);

    HMODULE Module() const { return module_.Get(); }
    int ScanDirectory(const char *dir) const { return scanDirectory_(dir); }
    char *GetErrorString(char *buf, unsigned int size) const { return getErrorString_(buf, size); }

    // GetErrorString tells no length: the buffer grows until the text
    // comes out shorter than its room, so the text is never cut.
    std::string StatusText() const;

private:
    using ScanDirectoryFn = decltype(&::ScanDirectory);
    using GetErrorStringFn = decltype(&::GetErrorString);

    MorlLibrary(UniqueModule module, ScanDirectoryFn scan, GetErrorStringFn get);

    UniqueModule module_;
    ScanDirectoryFn scanDirectory_;
    GetErrorStringFn getErrorString_;
};

// The folder of the running program, however deep, with a trailing
// backslash; empty when it cannot be had, or, in ANSI, when the code page
// cannot name it exactly.
std::string ProgramFolder();
std::wstring ProgramFolderW();
