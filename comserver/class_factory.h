// The class object of an in-process server with one class: a static
// object that lives as long as the DLL, creating instances through a
// function of the server's.
#pragma once

#include <unknwn.h>

class ClassFactory final : public IClassFactory
{
public:
    // Creates one instance and hands out its riid interface.
    using CreateFunction = HRESULT (*)(REFIID riid, void **out);

    constexpr explicit ClassFactory(CreateFunction create) : create_(create) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

    // Whether a client holds the server with LockServer.
    bool IsLocked() const { return locks_ != 0; }

    // DllGetClassObject of a server whose one class is served.
    HRESULT GetClassObject(REFCLSID served, REFCLSID clsid, REFIID riid, void **out);

private:
    CreateFunction create_;
    LONG locks_ = 0;
};
