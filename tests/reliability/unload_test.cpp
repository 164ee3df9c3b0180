// Every DLL the project builds, loaded and freed 2,000 times in one
// process: each COM server also hands out its class object and a kernel,
// released before the DLL goes. Nothing may be left behind: a TLS index a
// load would abort the process after about a thousand.
#include "tests/support/process_counters.h"
#include "contract/engine_contract.h"
#include "host/morl_library.h"
#include "library/com_ptr.h"

#include <gtest/gtest.h>
#include <string>

namespace {

constexpr int kLoads = 2000;
constexpr int kWarmUp = 50;

struct DllCase
{
    const char *name;
    bool comServer;
    // A system DLL that it imports and that this program keeps loaded:
    // Wine's own DLL would otherwise come and go with it, and what Wine
    // keeps of each of its loads is not the project's.
    const char *systemImport;
};

const DllCase kDlls[] = {
    {"refengine.dll", true, nullptr},
    {"clamdengine.dll", true, nullptr},
    {"noop_engine.dll", true, nullptr},
    {"morl.dll", false, nullptr},
    {"morl-setup.dll", false, "msi.dll"},
};

// One load, a kernel made and released for a COM server, one free.
void LoadAndFree(const DllCase &dll, const std::string &path)
{
    HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr) << path << ": error " << GetLastError();
    if (dll.comServer)
    {
        using GetClassObjectFn = HRESULT(__stdcall *)(REFCLSID, REFIID, void **);
        auto get = reinterpret_cast<GetClassObjectFn>(
            reinterpret_cast<void *>(GetProcAddress(module, "DllGetClassObject")));
        ASSERT_NE(get, nullptr);
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(get(CLSID_EngineKernel, IID_IClassFactory, factory.PutVoid()), S_OK);
        ComPtr<IEngineKernel> kernel;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IEngineKernel, kernel.PutVoid()), S_OK);
    }
    EXPECT_TRUE(FreeLibrary(module));
}

class UnloadTest : public ::testing::TestWithParam<DllCase>
{
};

} // namespace

TEST_P(UnloadTest, LoadedAndFreedTwoThousandTimesLeavesNothingBehind)
{
    const DllCase &dll = GetParam();
    std::string path = ProgramFolder() + dll.name;
    HMODULE system = dll.systemImport ? LoadLibraryA(dll.systemImport) : nullptr;
    if (dll.systemImport)
    {
        ASSERT_NE(system, nullptr) << dll.systemImport;
    }
    ProcessSample first{}, last{}, worst{};
    for (int load = 0; load < kLoads; ++load)
    {
        ASSERT_NO_FATAL_FAILURE(LoadAndFree(dll, path)) << "load " << load;
        if (load == kWarmUp)
            first = worst = ProcessSample::Take();
        else if (load > kWarmUp && load % 250 == 0)
            worst = Worst(worst, last = ProcessSample::Take());
    }
    PrintFigures(std::string(dll.name) + ", " + std::to_string(kLoads) + " loads, from load " +
                     std::to_string(kWarmUp) + " on",
                 first, last, worst);
    ExpectNothingLeftBehind(first, worst, 256u * 1024, 64u * 1024);
    if (system)
        FreeLibrary(system);
}

INSTANTIATE_TEST_SUITE_P(Dlls, UnloadTest, ::testing::ValuesIn(kDlls),
                         [](const ::testing::TestParamInfo<DllCase> &info) {
                             std::string name = info.param.name;
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });
