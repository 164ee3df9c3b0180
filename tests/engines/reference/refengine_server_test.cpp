// The reference engine's DLL as COM reaches it, loaded from beside the
// test program: its objects' lives and the count of them that
// DllCanUnloadNow reports, also when a kernel cannot be made.
#include "common/system_text.h"
#include "contract/engine_contract.h"
#include "library/com_ptr.h"
#include "tests/support/engine_dll.h"
#include "tests/support/scratch_dir.h"

#include <windows.h>
#include <gtest/gtest.h>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Holds every free stretch of the address space of at least kLeft bytes,
// reserved, so that a larger allocation fails while small ones, which
// fit in what is left, still succeed.
class AddressSpaceHold
{
public:
    static constexpr SIZE_T kLeft = 8 * 1024 * 1024;

    AddressSpaceHold()
    {
        blocks_.reserve(4096);
        for (SIZE_T size = SIZE_T(1) << 30; size >= kLeft; size /= 2)
            while (void *block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS))
                blocks_.push_back(block);
    }
    AddressSpaceHold(const AddressSpaceHold &) = delete;
    AddressSpaceHold &operator=(const AddressSpaceHold &) = delete;
    ~AddressSpaceHold()
    {
        for (void *block : blocks_)
            VirtualFree(block, 0, MEM_RELEASE);
    }

private:
    std::vector<void *> blocks_;
};

TEST(RefEngineServerTest, EveryObjectCountsUntilItsLastRelease)
{
    EngineDll dll("refengine.dll");
    ASSERT_TRUE(dll.IsLoaded());
    EXPECT_EQ(dll.CanUnloadNow(), S_OK);

    // An interface the kernel lacks leaves nothing behind.
    ComPtr<IEngineScanner> none;
    EXPECT_EQ(dll.CreateKernel(IID_IEngineScanner, none.PutVoid()), E_NOINTERFACE);
    EXPECT_FALSE(none);
    EXPECT_EQ(dll.CanUnloadNow(), S_OK);

    ComPtr<IEngineKernel> kernel;
    ASSERT_EQ(dll.CreateKernel(IID_IEngineKernel, kernel.PutVoid()), S_OK);
    EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);
    ComPtr<IEngineScanner> scanner;
    EXPECT_EQ(kernel->QueryInterface(IID_IEngineScanner, scanner.PutVoid()), E_NOINTERFACE);
    ASSERT_EQ(kernel->Initialize(0), S_OK);
    ASSERT_EQ(kernel->QueryInterface(IID_IEngineScanner, scanner.PutVoid()), S_OK);

    // The scanner is the kernel's: one identity, and the kernel lives on
    // through it.
    ComPtr<IUnknown> fromKernel, fromScanner;
    ASSERT_EQ(kernel->QueryInterface(IID_IUnknown, fromKernel.PutVoid()), S_OK);
    ASSERT_EQ(scanner->QueryInterface(IID_IUnknown, fromScanner.PutVoid()), S_OK);
    EXPECT_EQ(fromKernel.Get(), fromScanner.Get());
    ComPtr<IEngineKernel> again;
    EXPECT_EQ(scanner->QueryInterface(IID_IEngineKernel, again.PutVoid()), S_OK);
    EXPECT_EQ(scanner->QueryInterface(IID_IClassFactory, again.PutVoid()), E_NOINTERFACE);
    EXPECT_FALSE(again);
    fromKernel.Reset();
    fromScanner.Reset();
    kernel.Reset();

    ScratchDir dir;
    EXPECT_EQ(scanner->ScanFile(dir.AddFile("clean.txt").c_str(), 0), S_OK);
    EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);
    scanner.Reset();
    EXPECT_EQ(dll.CanUnloadNow(), S_OK);
}

// The kernel reads its signature file while it is made: when that runs
// out of memory, the kernel that was half made must not stay counted, or
// the server could never be unloaded again.
TEST(RefEngineServerTest, KernelThatRunsOutOfMemoryWhileMadeIsNotCounted)
{
    ScratchDir dir;
    const std::string signatures =
        dir.AddFile("large-signatures.txt", FILE_ATTRIBUTE_NORMAL,
                    std::string(AddressSpaceHold::kLeft + AddressSpaceHold::kLeft / 2, '#'));
    EngineDll dll("refengine.dll");
    ASSERT_TRUE(dll.IsLoaded());
    SetEnvironmentVariableA("MORL_SIGNATURES", signatures.c_str());
    HRESULT created;
    ComPtr<IEngineKernel> kernel;
    {
        AddressSpaceHold hold;
        created = dll.CreateKernel(IID_IEngineKernel, kernel.PutVoid());
    }
    SetEnvironmentVariableA("MORL_SIGNATURES", nullptr);
    EXPECT_EQ(created, E_OUTOFMEMORY);
    EXPECT_FALSE(kernel);
    EXPECT_EQ(dll.CanUnloadNow(), S_OK);

    // With the memory back, the same file makes a kernel.
    SetEnvironmentVariableA("MORL_SIGNATURES", signatures.c_str());
    EXPECT_EQ(dll.CreateKernel(IID_IEngineKernel, kernel.PutVoid()), S_OK);
    SetEnvironmentVariableA("MORL_SIGNATURES", nullptr);
    EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);
    kernel.Reset();
    EXPECT_EQ(dll.CanUnloadNow(), S_OK);
}

} // namespace

// A path that a plain path takes for a device (a reserved name in any
// folder, \\.\ names) is refused before it is opened, so that no serial
// port is waited on; the file itself, by its \\?\ path, is read.
TEST(RefEngineServerTest, AnythingButADiskFileIsNotChecked)
{
    EngineDll dll("refengine.dll");
    ComPtr<IEngineKernel> kernel;
    ASSERT_EQ(dll.CreateKernel(kernel), S_OK);
    ASSERT_EQ(kernel->Initialize(0), S_OK);
    ComPtr<IEngineScanner> scanner;
    ASSERT_EQ(kernel->QueryInterface(IID_IEngineScanner, scanner.PutVoid()), S_OK);

    ScratchDir dir;
    const std::string notDisk = "MORL.NotChecked: cannot open the file (not a disk file)";
    for (const wchar_t *name : {L"nul.txt", L"com1.com", L"AUX.com", L"con.txt.", L"lpt1 .log"})
    {
        dir.AddWideFile(name);
        std::string narrow(name, name + wcslen(name));
        for (const std::string &path : {dir / narrow, std::string("\\\\.\\") + narrow})
        {
            SCOPED_TRACE(path);
            EXPECT_EQ(scanner->ScanFile(path.c_str(), 0), ENGINE_E_INFECTED);
            const char *infection = nullptr;
            ASSERT_EQ(scanner->GetInfectionName(&infection), S_OK);
            EXPECT_EQ(std::string(infection), notDisk);
        }
        std::wstring wide = dir.WidePath(name);
        EXPECT_EQ(scanner->ScanFile(std::string(wide.begin(), wide.end()).c_str(), 0), S_OK);
    }
}

// Installed deeper than MAX_PATH, the engine finds the signature file
// beside its DLL, never the one in the current folder, and says which.
TEST(RefEngineServerTest, FindsItsSignatureFileBesideItAtAnyDepth)
{
    ScratchDir dir;
    const std::wstring deep = dir.AddDeepFolder(3, 120);
    ASSERT_FALSE(deep.empty());
    const std::wstring beside = ModuleFolder(nullptr);
    ASSERT_TRUE(CopyFileW((beside + L"refengine.dll").c_str(), (deep + L"refengine.dll").c_str(), FALSE));
    const char signatures[] = "MORL-SIGNATURES 7 d\n\nMorl.Deep 4D4F524C2D44454550\n";
    {
        UniqueFile file(CreateFileW((deep + L"morl-signatures.txt").c_str(), GENERIC_WRITE, 0,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        ASSERT_TRUE(file && WriteFile(file.Get(), signatures, sizeof signatures - 1, &written, nullptr));
    }
    // An empty signature file in the current folder would fail the start.
    dir.AddFile("morl-signatures.txt", FILE_ATTRIBUTE_NORMAL, "");
    wchar_t before[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryA(dir.Path().c_str()));

    UniqueModule module(LoadLibraryW((deep + L"refengine.dll").c_str()));
    ASSERT_TRUE(module);
    using Describe = DWORD(__stdcall *)(wchar_t *, DWORD);
    auto describe = reinterpret_cast<Describe>(
        reinterpret_cast<void *>(GetProcAddress(module.Get(), "DescribeSignatures")));
    ASSERT_TRUE(describe);
    wchar_t text[2048];
    ASSERT_GT(describe(text, 2048), 1u);
    std::wstring described(text);
    EXPECT_NE(described.find(deep.substr(4) + L"morl-signatures.txt: 1 signatures"), std::wstring::npos);

    using GetClassObjectFn = HRESULT(__stdcall *)(REFCLSID, REFIID, void **);
    auto get = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void *>(GetProcAddress(module.Get(), "DllGetClassObject")));
    ASSERT_TRUE(get);
    {
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(get(CLSID_EngineKernel, IID_IClassFactory, factory.PutVoid()), S_OK);
        ComPtr<IEngineKernel> kernel;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IEngineKernel, kernel.PutVoid()), S_OK);
        ASSERT_EQ(kernel->Initialize(0), S_OK);
        EngineVersionInfo info{};
        ASSERT_EQ(kernel->GetVersionInfo(&info), S_OK);
        EXPECT_EQ(info.definitionsNumber, 7);
        EXPECT_EQ(info.definitionsLetter, 'd');
    }
    SetCurrentDirectoryW(before);
}
