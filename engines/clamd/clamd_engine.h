// What the clamd engine's objects share.
#pragma once

#include "comserver/server_module.h"
#include "contract/kernel_failures.h"

#include <memory>

class DaemonPool;

// Where the kernels of this process start in the list of daemons: each
// call gives the next, so that successive scans spread over a pool.
unsigned long NextDaemonTurn();

// A scanner, handed out in *out, that holds a reference on its kernel
// while it lives.
HRESULT CreateScanner(IEngineKernel *kernel, std::shared_ptr<DaemonPool> pool, void **out);
