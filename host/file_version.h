#pragma once

#include <windows.h>
#include <string>

// The file version from a module's VERSIONINFO, as "1.2.3.4"; empty when
// it has none.
std::wstring FileVersion(HMODULE module);
