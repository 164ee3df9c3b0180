// The reference engine's own part of its DLL: where it lies, for the
// signature file beside it. The entry points are the shared ones of
// comserver/server_module.
#include "common/system_text.h"
#include "comserver/server_module.h"
#include "engines/reference/ref_engine.h"

#include <windows.h>

std::wstring EngineFolder()
{
    return ModuleFolder(ServerModule());
}

// For hosts that show which signatures are in force: the signature set's
// text (SignatureSetText) into text, cut to room characters with the zero.
// Returns the characters that the whole text takes, its zero included.
extern "C" DWORD __stdcall DescribeSignatures(wchar_t *text, DWORD room)
{
    try
    {
        std::wstring description = SignatureSetText();
        if (text && room > 0)
        {
            size_t length = description.size() < room ? description.size() : room - 1;
            description.copy(text, length);
            text[length] = L'\0';
        }
        return static_cast<DWORD>(description.size() + 1);
    }
    catch (...)
    {
        return 0;
    }
}
