// What the clamd engine's tests share to reach the suite's main daemon
// and to drive the engine's objects as the library drives them.
#pragma once

#include "engines/clamd/clamd_engine.h"
#include "library/com_ptr.h"
#include "tests/support/engine_dll.h"

#include <winsock2.h>
#include <windows.h>
#include <string>

// The main daemon's port, from the file that MORL_TEST_CLAMD_PORT_FILE
// names (0 without it), and its address.
unsigned short MainDaemonPort();
std::string MainDaemon();

// An engine started on the given settings, as StartEngine starts it.
struct StartedEngine
{
    explicit StartedEngine(const std::string &settings);

    // ScanFile's result; name holds the infection's name after ENGINE_E_INFECTED.
    HRESULT Scan(const std::string &path, std::string *name = nullptr);

    // Releases the engine's objects, which ends its sessions.
    void Stop()
    {
        scanner.Reset();
        kernel.Reset();
    }

    EngineDll dll{"clamdengine.dll"};
    ComPtr<IEngineKernel> kernel;
    ComPtr<IEngineScanner> scanner;
    // S_OK once the engine is ready to scan; else the failure of making
    // the kernel, of Initialize (error holds its text) or of reaching the
    // scanner.
    HRESULT initialize = E_FAIL;
    std::string error;
};

// Winsock for the test's own sockets and stand-ins, while it lives.
class WinsockUser
{
public:
    WinsockUser()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockUser() { WSACleanup(); }
    WinsockUser(const WinsockUser &) = delete;
    WinsockUser &operator=(const WinsockUser &) = delete;
};
