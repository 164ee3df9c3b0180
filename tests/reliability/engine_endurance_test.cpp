// A host's day with a real engine: 5,000 ScanDirectory calls in one
// process, through morl.dll loaded once, with the engine that
// MORL_ENDURANCE_ENGINE names registered as the engine's class (the
// reference engine with its signature file beside it; the clamd engine
// against the daemon whose port MORL_TEST_CLAMD_PORT_FILE holds). COM
// loads and frees the engine's DLL at every call, as the call's apartment
// ends: the process's TLS indices, handles, threads and memory stay flat.
#include "tests/support/process_counters.h"
#include "tests/support/scratch_dir.h"
#include "contract/engine_contract.h"
#include "host/morl_library.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr int kCalls = 5000;
constexpr int kWarmUp = 200;

std::string Variable(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

std::string TestFileContent()
{
    return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR") + "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

// The engine's class, served by the DLL beside this program, written as
// its registration writes it. Registering through the DLL itself would
// pin it in this process, and no call would free it.
LSTATUS RegisterEngine(const std::string &dll)
{
    std::string key = "Software\\Classes\\CLSID\\{67B30939-3B35-11D2-A595-002018648BA7}\\InprocServer32";
    HKEY server = nullptr;
    LSTATUS status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &server, nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    std::string path = ProgramFolder() + dll;
    status = RegSetValueExA(server, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(path.c_str()),
                            static_cast<DWORD>(path.size() + 1));
    const char model[] = "Both";
    if (status == ERROR_SUCCESS)
        status = RegSetValueExA(server, "ThreadingModel", 0, REG_SZ,
                                reinterpret_cast<const BYTE *>(model), sizeof model);
    RegCloseKey(server);
    return status;
}

// The clamd engine's settings: the suite's main daemon.
void SetDaemon()
{
    std::string file = Variable("MORL_TEST_CLAMD_PORT_FILE");
    if (file.empty())
        return;
    std::string port;
    std::ifstream(file) >> port;
    SetEnvironmentVariableA("MORL_CLAMD", ("127.0.0.1:" + port).c_str());
}

} // namespace

TEST(EngineEnduranceTest, FiveThousandCallsLeaveNothingBehind)
{
    std::string engine = Variable("MORL_ENDURANCE_ENGINE");
    ASSERT_FALSE(engine.empty()) << "MORL_ENDURANCE_ENGINE names no engine DLL";
    ASSERT_EQ(RegisterEngine(engine), ERROR_SUCCESS);
    SetDaemon();
    std::string error;
    std::unique_ptr<MorlLibrary> morl = MorlLibrary::Load(ProgramFolder() + "morl.dll", error);
    ASSERT_NE(morl, nullptr) << error;
    ScratchDir dir;
    dir.AddFile("clean.txt");
    dir.AddFile("eicar.com", FILE_ATTRIBUTE_NORMAL, TestFileContent());
    // Large enough that the reference engine matches it on two threads,
    // which its scanner keeps until it is released.
    dir.AddFile("two-segments.bin", FILE_ATTRIBUTE_NORMAL, std::string(256 * 1024, 'z'));

    ProcessSample first{}, last{}, worst{};
    for (int call = 0; call < kCalls; ++call)
    {
        int result = morl->ScanDirectory(dir.Path().c_str());
        std::string status = morl->StatusText();
        ASSERT_EQ(result, 1) << "call " << call << ":\n" << status;
        ASSERT_NE(status.find("\neicar.com  ***Infects***  "), std::string::npos)
            << "call " << call << ":\n" << status;
        if (call == kWarmUp)
            first = worst = ProcessSample::Take();
        else if (call > kWarmUp && call % 250 == 0)
            worst = Worst(worst, last = ProcessSample::Take());
    }
    PrintFigures(engine + ", " + std::to_string(kCalls) + " calls, from call " +
                     std::to_string(kWarmUp) + " on",
                 first, last, worst);
    ExpectNothingLeftBehind(first, worst, 1024u * 1024, 256u * 1024);
}
