// Failures of the kernel's own facility, for which a kernel has an error
// text (start-up) or which tell why a file has no verdict (ScanFile). The
// library reads only the facility; hosts and logs see the codes, so each
// code means one thing in every engine, and an engine that fails for one
// of the shared reasons returns its shared code.
#pragma once

#include "contract/engine_contract.h"

// Shared by every engine.
inline constexpr HRESULT ENGINE_E_BAD_SETTINGS = KernelFailure(2);      // Initialize: a setting is refused
inline constexpr HRESULT ENGINE_E_NOT_INITIALIZED = KernelFailure(3);   // a call that needs Initialize first

// The clamd engine's own.
inline constexpr HRESULT ENGINE_E_CLAMD_UNREACHABLE = KernelFailure(1);
inline constexpr HRESULT ENGINE_E_CLAMD_ERROR = KernelFailure(4);
inline constexpr HRESULT ENGINE_E_STREAM_TOO_LONG = KernelFailure(5);
inline constexpr HRESULT ENGINE_E_NO_DAEMON = KernelFailure(6);
inline constexpr HRESULT ENGINE_E_SCAN_LIMITS = KernelFailure(7);

// The reference engine's own.
inline constexpr HRESULT ENGINE_E_BAD_SIGNATURES = KernelFailure(8);

// Every code above, once: none may stand for two reasons.
inline constexpr HRESULT kKernelFailures[] = {
    ENGINE_E_CLAMD_UNREACHABLE, ENGINE_E_BAD_SETTINGS, ENGINE_E_NOT_INITIALIZED,
    ENGINE_E_CLAMD_ERROR,       ENGINE_E_STREAM_TOO_LONG, ENGINE_E_NO_DAEMON,
    ENGINE_E_SCAN_LIMITS,       ENGINE_E_BAD_SIGNATURES};

constexpr bool KernelFailuresDistinct()
{
    constexpr size_t count = sizeof kKernelFailures / sizeof kKernelFailures[0];
    for (size_t i = 0; i < count; ++i)
        for (size_t j = i + 1; j < count; ++j)
            if (kKernelFailures[i] == kKernelFailures[j])
                return false;
    return true;
}
static_assert(KernelFailuresDistinct(), "two reasons share a kernel failure code");
