/*
 * Finds the suite's main daemon and drives the engine's DLL through its COM objects: the
 * constructor makes the kernel, initializes it and asks it for the scanner that Scan uses, so Scan
 * needs a successful initialize first.
 */
#include "tests/engines/clamd/started_engine.h"

#include <cstdlib>
#include <fstream>

unsigned short MainDaemonPort()
{
    const char *file = std::getenv("MORL_TEST_CLAMD_PORT_FILE");
    unsigned port = 0;
    if (file)
        std::ifstream(file) >> port;
    return static_cast<unsigned short>(port);
}

std::string MainDaemon()
{
    return "127.0.0.1:" + std::to_string(MainDaemonPort());
}

StartedEngine::StartedEngine(const std::string &settings)
{
    SetEnvironmentVariableA("MORL_CLAMD", settings.c_str());
    initialize = dll.CreateKernel(kernel);
    if (SUCCEEDED(initialize))
    {
        initialize = kernel->Initialize(0);
        if (FAILED(initialize))
        {
            const char *text = nullptr;
            kernel->GetErrorText(initialize, &text);
            error = text ? text : "";
        }
        else
            initialize = kernel->QueryInterface(IID_IEngineScanner, scanner.PutVoid());
    }
    // Reached on failure too, so that these settings do not linger in the process for an engine
    // started later.
    SetEnvironmentVariableA("MORL_CLAMD", nullptr);
}

HRESULT StartedEngine::Scan(const std::string &path, std::string *name)
{
    HRESULT hr = scanner->ScanFile(path.c_str(), 0);
    const char *infection = nullptr;
    // After any other result the caller's name keeps its old value.
    if (hr == ENGINE_E_INFECTED && name)
    {
        scanner->GetInfectionName(&infection);
        *name = infection ? infection : "(none)";
    }
    return hr;
}
