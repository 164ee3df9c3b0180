// The test engine's class object, and the entry points through which COM
// reaches it.
#include "comserver/class_factory.h"
#include "tests/stand-ins/engine/engine_state.h"

namespace testengine {
namespace {

HRESULT CreateKernelInstance(REFIID riid, void **out)
{
    HRESULT hr = TheState().settings.createResult;
    Log(std::string("Create in ") + ApartmentName() + " -> " + Hex(hr));
    if (FAILED(hr))
        return hr;
    if (riid != IID_IUnknown && riid != IID_IEngineKernel)
        return E_NOINTERFACE;
    // Handed out with the one reference that creation gives.
    *out = CreateKernel();
    return S_OK;
}

ClassFactory g_factory(CreateKernelInstance);

} // namespace
} // namespace testengine

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID riid, void **out)
{
    return testengine::g_factory.GetClassObject(CLSID_EngineKernel, clsid, riid, out);
}

// The test keeps the DLL loaded and its state across calls.
extern "C" HRESULT __stdcall DllCanUnloadNow(void)
{
    return S_FALSE;
}
