// The no-op engine: an in-process COM server for CLSID_EngineKernel whose
// operations succeed at once, so that a benchmark measures only what its
// client costs.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Whether ScanFile finds every file infected (and names it) or clean.
void __cdecl NoopEngine_SetInfected(BOOL infected);
HRESULT __cdecl NoopEngine_Register(void);

#ifdef __cplusplus
}
#endif
