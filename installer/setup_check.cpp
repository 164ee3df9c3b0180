// The package's own check of its properties, run by the installer before
// anything is written: ENGINE names one engine; CLAMD_SETTINGS, when
// given, is settings text that the clamd engine accepts (the engine's own
// parser judges it), whichever engine is chosen; INSTALLDIR is a folder
// inside Program Files, whose rights keep users from replacing the
// engines that every host loads; and an upgrade or a repair knows what
// the installed package chose. A refused property fails the install with
// its reason and leaves the machine as it was.
#include "common/printable.h"
#include "common/system_text.h"
#include "common/unique_any.h"
#include "engines/clamd/settings.h"

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>

namespace {

using UniqueMsiHandle = UniqueAny<MSIHANDLE, &MsiCloseHandle>;

// The property's value; false when it cannot be read. The installer
// answers ERROR_MORE_DATA with the length the value needs, its zero left out.
bool ReadProperty(MSIHANDLE install, const wchar_t *name, std::wstring &value)
{
    return FillText(value, [install, name](wchar_t *room, DWORD size, DWORD &needed) {
        DWORD length = size;
        UINT status = MsiGetPropertyW(install, name, room, &length);
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
            return false;
        needed = length + 1;
        return true;
    });
}

// A property's text as it may be shown: printable ASCII only, cut short.
std::string Shown(const std::wstring &text)
{
    return PrintableExcerpt(text, 200);
}

// The text as a message template that shows it as it is: the installer
// formats a message (and the fields put into it), so each bracket and
// brace is written as its escape, [\x].
std::string Unformatted(const std::string &text)
{
    std::string escaped;
    for (char c : text)
    {
        if (c == '[' || c == ']' || c == '{' || c == '}')
            escaped += std::string("[\\") + c + "]";
        else
            escaped += c;
    }
    return escaped;
}

// Shows the reason as the install's error (in the log of a silent one).
void ReportRefusal(MSIHANDLE install, const std::string &reason)
{
    UniqueMsiHandle record(MsiCreateRecord(0));
    if (!record)
        return;
    MsiRecordSetStringA(record.Get(), 0, Unformatted(reason).c_str());
    MsiProcessMessage(install, INSTALLMESSAGE_ERROR, record.Get());
}

// Why the clamd settings text is refused; empty when it is good.
std::string SettingsRefusal(const std::wstring &settings)
{
    std::string text;
    std::string fault;
    if (!NarrowSettings(settings, text, fault))
        return "morl: bad CLAMD_SETTINGS: " + fault;
    ClamdSettings parsed;
    if (text.find_first_not_of(' ') == std::string::npos)
        return "morl: CLAMD_SETTINGS is blank";
    if (!ParseSettings(text, parsed, fault))
        return "morl: bad CLAMD_SETTINGS \"" + text + "\": " + fault;
    return std::string();
}

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// True when folder lies inside parent (a folder path that ends in a
// backslash), with no step that could lead out of it again: Windows drops
// a step's trailing dots and spaces, so ".. " is "..".
bool IsInside(const std::wstring &folder, const std::wstring &parent)
{
    if (parent.empty() || folder.size() <= parent.size() ||
        CompareStringOrdinal(folder.c_str(), static_cast<int>(parent.size()), parent.c_str(),
                             static_cast<int>(parent.size()), TRUE) != CSTR_EQUAL)
        return false;
    size_t start = parent.size();
    while (start < folder.size())
    {
        size_t end = start;
        while (end < folder.size() && !IsSeparator(folder[end]))
            ++end;
        std::wstring step = folder.substr(start, end - start);
        if (step.find_last_not_of(L". ") == std::wstring::npos ||
            step.find_first_of(L":*?\"<>|") != std::wstring::npos)
            return false;
        start = end + 1;
    }
    return true;
}

// Why the folder is refused; empty when it lies in one of Program Files.
std::string FolderRefusal(MSIHANDLE install, const std::wstring &folder)
{
    for (const wchar_t *name : {L"ProgramFilesFolder", L"ProgramFiles64Folder"})
    {
        std::wstring parent;
        if (!ReadProperty(install, name, parent))
            return "morl: cannot read the property " + Shown(name);
        if (!parent.empty() && !IsSeparator(parent.back()))
            parent += L'\\';
        if (IsInside(folder, parent))
            return std::string();
    }
    return "morl: INSTALLDIR must be a folder inside Program Files, whose rights let only "
           "administrators change it, not \"" + Shown(folder) + "\"";
}

// The reason why the properties are refused; empty when they are good.
std::string Refusal(MSIHANDLE install)
{
    std::wstring engine;
    std::wstring settings;
    std::wstring folder;
    std::wstring installed;
    std::wstring older;
    if (!ReadProperty(install, L"ENGINE", engine) ||
        !ReadProperty(install, L"CLAMD_SETTINGS", settings) ||
        !ReadProperty(install, L"INSTALLDIR", folder) ||
        !ReadProperty(install, L"Installed", installed) ||
        !ReadProperty(install, L"OLDER_FOUND", older))
        return "morl: cannot read the properties ENGINE, CLAMD_SETTINGS and INSTALLDIR";
    // An upgrade or a repair finds the choices of the installed package in
    // HKLM\Software\morl; without them it would quietly fall back to the
    // defaults, another engine and another folder.
    if ((!installed.empty() || !older.empty()) && (engine.empty() || folder.empty()))
        return "morl: the choices of the installed package are gone from HKLM\\Software\\morl: "
               "give INSTALLDIR, ENGINE and CLAMD_SETTINGS as they were installed";
    if (engine != L"ref" && engine != L"clamd")
        return "morl: ENGINE must be ref or clamd, not \"" + Shown(engine) + "\"";
    if (!settings.empty())
    {
        std::string refusal = SettingsRefusal(settings);
        if (!refusal.empty())
            return refusal;
    }
    if (!folder.empty())
        return FolderRefusal(install, folder);
    return std::string();
}

} // namespace

extern "C" UINT __stdcall CheckProperties(MSIHANDLE install)
{
    try
    {
        std::string refusal = Refusal(install);
        if (refusal.empty())
            return ERROR_SUCCESS;
        ReportRefusal(install, refusal);
        return ERROR_INSTALL_FAILURE;
    }
    catch (...)
    {
        ReportRefusal(install, "morl: out of memory while checking the properties");
        return ERROR_INSTALL_FAILURE;
    }
}
