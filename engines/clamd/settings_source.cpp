#include "engines/clamd/settings_source.h"

#include "common/system_text.h"
#include "comserver/registration.h"
#include "contract/engine_contract.h"

#include <windows.h>

const char kSettingsValueName[] = "ClamdSettings";

namespace {

const char kVariable[] = "MORL_CLAMD";
const wchar_t kVariableW[] = L"MORL_CLAMD";

// The variable's value, as wide text; false when it is not set. A variable
// that is set but empty gives an empty text, which the settings refuse: it
// never falls back to the stored settings.
bool ReadSettingsVariable(std::wstring &value)
{
    if (ReadVariable(kVariableW, value))
        return true;
    value.clear();
    return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

} // namespace

bool LoadSettings(ClamdSettings &settings, std::string &fault)
{
    std::wstring wide;
    std::string where;
    if (ReadSettingsVariable(wide))
    {
        if (wide.empty())
        {
            fault = std::string(kVariable) + " is set but empty";
            return false;
        }
        where = kVariable;
    }
    else
    {
        LSTATUS status = ReadServerSetting(CLSID_EngineKernel, kSettingsValueName, wide);
        if (status == ERROR_FILE_NOT_FOUND)
        {
            settings = DefaultSettings();
            return true;
        }
        if (status == ERROR_INVALID_DATA)
        {
            fault = std::string("the clamd settings in the registry (") + kSettingsValueName +
                    ") are not a text";
            return false;
        }
        else if (status != ERROR_SUCCESS)
        {
            fault = "cannot read the clamd settings from the registry (error " +
                    std::to_string(status) + ")";
            return false;
        }
        where = "the registry";
    }
    std::string text;
    std::string reason;
    if (!NarrowSettings(wide, text, reason) || !ParseSettings(text, settings, reason))
    {
        fault = "bad clamd settings in " + where + ": " + reason;
        return false;
    }
    return true;
}
