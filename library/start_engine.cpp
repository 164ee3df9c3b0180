#include "library/start_engine.h"
#include "library/com_ptr.h"
#include "contract/engine_contract.h"
#include "contract/status_texts.h"
#include "library/scanner_reference.h"
#include "library/status_text.h"

#include <cstdio>

namespace {
const char kVersionUnknown[] = "MORL version unknown";

// Room for the longest line either format below can give, and its zero.
constexpr size_t kLineRoom = 64;

void ReplaceWithVersionLine(const EngineVersionInfo &info)
{
    char line[kLineRoom];
    char letter = info.definitionsLetter ? info.definitionsLetter : ' ';
    // The middle number is always 0: no field of the record feeds it.
    std::snprintf(line, sizeof line, "MORL %u.%d.%u, AVI: %ld%c",
                  static_cast<unsigned>(info.majorVersion), 0,
                  static_cast<unsigned>(info.buildNumber),
                  static_cast<long>(info.definitionsNumber), letter);
    TheStatusText().Replace(line);
}

// A failed Initialize for which the kernel gives no text still gets a
// first line of this call, so the host never reads an older call's line.
void ReplaceWithInitializeFailure(HRESULT hr)
{
    char line[kLineRoom];
    std::snprintf(line, sizeof line, "%sInitialize failed (0x%08lX)", kInitializeErrorPrefix,
                  static_cast<unsigned long>(hr));
    TheStatusText().Replace(line);
}

void ReplaceWithKernelText(const char *prefix, const char *text)
{
    StatusText &status = TheStatusText();
    status.Replace(prefix);
    status.Append(text);
}
}

bool StartEngine()
{
    ComPtr<IEngineKernel> kernel;
    HRESULT hr = CoCreateInstance(CLSID_EngineKernel, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IEngineKernel, kernel.PutVoid());
    if (FAILED(hr) || !kernel)
    {
        TheStatusText().Replace(kCannotCreateKernel);
        return false;
    }

    // The kernel's texts are borrowed: each is copied before the kernel is
    // released, which the ComPtr does on the way out.
    const char *errorText = nullptr;
    kernel->GetErrorText(0, &errorText);
    if (errorText)
    {
        ReplaceWithKernelText(kPendingErrorPrefix, errorText);
        return false;
    }

    hr = kernel->Initialize(0);
    if (FAILED(hr))
    {
        errorText = nullptr;
        if (IsKernelFacility(hr))
            kernel->GetErrorText(hr, &errorText);
        if (errorText)
            ReplaceWithKernelText(kInitializeErrorPrefix, errorText);
        else
            ReplaceWithInitializeFailure(hr);
        return false;
    }

    EngineVersionInfo info = {};
    if (SUCCEEDED(kernel->GetVersionInfo(&info)))
        ReplaceWithVersionLine(info);
    else
        TheStatusText().Replace(kVersionUnknown);

    // An engine that reports success yet hands out no scanner is as broken
    // as one that refuses it.
    hr = kernel->QueryInterface(IID_IEngineScanner, TheScannerReference().PutVoid());
    return SUCCEEDED(hr) && TheScannerReference();
}
