// Both engines' DLLs, loaded from beside the program without registration:
// a refused setting and a call before Initialize give the same kernel
// failure in each, with an error text for the refused setting.
#include "contract/kernel_failures.h"
#include "library/com_ptr.h"
#include "tests/support/engine_dll.h"

#include <windows.h>
#include <gtest/gtest.h>
#include <string>

namespace {

struct EngineCase
{
    const char *dll;
    const wchar_t *variable;   // an environment setting of the engine
    const wchar_t *refused;    // a value that it refuses
};

const EngineCase kEngines[] = {
    {"refengine.dll", L"MORL_NOT_CHECKED", L"sometimes"},
    {"clamdengine.dll", L"MORL_CLAMD", L"127.0.0.1"},
};

TEST(EngineFailureCodes, EveryEngineGivesTheSharedCodes)
{
    for (const EngineCase &engine : kEngines)
    {
        SCOPED_TRACE(engine.dll);
        EngineDll dll{engine.dll};
        ASSERT_TRUE(dll.IsLoaded());

        ComPtr<IEngineKernel> kernel;
        ASSERT_EQ(dll.CreateKernel(kernel), S_OK);
        EngineVersionInfo info{};
        EXPECT_EQ(kernel->GetVersionInfo(&info), ENGINE_E_NOT_INITIALIZED);

        SetEnvironmentVariableW(engine.variable, engine.refused);
        ComPtr<IEngineKernel> refusing;
        ASSERT_EQ(dll.CreateKernel(refusing), S_OK);
        const HRESULT initialize = refusing->Initialize(0);
        SetEnvironmentVariableW(engine.variable, nullptr);
        EXPECT_EQ(initialize, ENGINE_E_BAD_SETTINGS);
        const char *text = nullptr;
        refusing->GetErrorText(initialize, &text);
        EXPECT_FALSE(std::string(text ? text : "").empty());
    }
}

} // namespace
