// Where the Unix root stands among Windows paths under Wine.
#pragma once

#include <string>

// The Windows path of the Unix root, "Z:\" in a standard prefix.
std::wstring UnixRootPath();
