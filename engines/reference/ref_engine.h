// What the reference engine's objects share.
#pragma once

#include "comserver/server_module.h"
#include "contract/kernel_failures.h"
#include "engines/reference/pattern_matcher.h"
#include "engines/reference/signatures.h"

#include <memory>
#include <string>

// Signatures ready for scanning; shared by a kernel and its scanners.
struct LoadedSignatures
{
    LoadedSignatures(SignatureSet loaded, PatternMatcher built);
    SignatureSet set;
    PatternMatcher matcher;
};

// A scanner, handed out in *out, that holds a reference on its kernel
// while it lives. With reportNotChecked, a file that cannot be read is
// reported under the not-checked name; else it is a failed scan.
HRESULT CreateScanner(IEngineKernel *kernel, std::shared_ptr<const LoadedSignatures> signatures,
                      bool reportNotChecked, void **out);

// The folder that holds the engine's DLL, with a trailing backslash;
// empty when the system cannot say.
std::wstring EngineFolder();

// The signature file in force and the number of its signatures,
// "C:\...\morl-signatures.txt: 2 signatures", or why it cannot be used.
std::wstring SignatureSetText();
