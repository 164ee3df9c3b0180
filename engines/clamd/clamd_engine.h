// What the clamd engine's objects share.
#pragma once

#include "comserver/server_module.h"
#include "contract/engine_contract.h"

#include <memory>

class DaemonPool;

// Failures of the kernel's own facility, for which it has an error text
// (start-up) or which tell why a file has no verdict (ScanFile).
inline constexpr HRESULT ENGINE_E_CLAMD_UNREACHABLE = KernelFailure(1);
inline constexpr HRESULT ENGINE_E_BAD_SETTINGS = KernelFailure(2);
inline constexpr HRESULT ENGINE_E_NOT_INITIALIZED = KernelFailure(3);
inline constexpr HRESULT ENGINE_E_CLAMD_ERROR = KernelFailure(4);
inline constexpr HRESULT ENGINE_E_STREAM_TOO_LONG = KernelFailure(5);
inline constexpr HRESULT ENGINE_E_NO_DAEMON = KernelFailure(6);
inline constexpr HRESULT ENGINE_E_SCAN_LIMITS = KernelFailure(7);

// Where the kernels of this process start in the list of daemons: each
// call gives the next, so that successive scans spread over a pool.
unsigned long NextDaemonTurn();

// A scanner, handed out in *out, that holds a reference on its kernel
// while it lives.
HRESULT CreateScanner(IEngineKernel *kernel, std::shared_ptr<DaemonPool> pool, void **out);
