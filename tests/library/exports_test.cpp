// The library as a binary: its export table, its calling convention, its
// version resource and its entry routine.
#include "tests/support/library_test.h"

#include <cstdint>
#include <vector>

namespace {

FARPROC Export(HMODULE module, const char *name)
{
    return GetProcAddress(module, name);
}

FARPROC Export(HMODULE module, WORD ordinal)
{
    return GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
}

const IMAGE_EXPORT_DIRECTORY *ExportDirectory(HMODULE module)
{
    auto base = reinterpret_cast<const BYTE *>(module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
    DWORD rva = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress;
    return reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + rva);
}

// Calls fn with two arguments pushed as a C caller pushes them, and gives
// how far the callee itself moved the stack pointer: 0 for a plain ret,
// which leaves the arguments to the caller.
intptr_t StackDriftOfCall(FARPROC fn, uintptr_t first, uintptr_t second)
{
    static volatile uintptr_t before, after;
    asm volatile("movl %%esp, %[before]\n\t"
                 "pushl %[second]\n\t"
                 "pushl %[first]\n\t"
                 "call *%[fn]\n\t"
                 "addl $8, %%esp\n\t"
                 "movl %%esp, %[after]\n\t"
                 "movl %[before], %%esp\n\t"
                 : [before] "=m"(before), [after] "=m"(after)
                 : [fn] "r"(fn), [first] "r"(first), [second] "r"(second)
                 : "eax", "ecx", "edx", "memory", "cc");
    return static_cast<intptr_t>(before - after);
}

using EntryPoint = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);

DWORD WINAPI DoNothing(void *)
{
    return 0;
}

} // namespace

class ExportsTest : public LibraryTest
{
};

TEST_F(ExportsTest, ExportsExactlyTheTwoFunctionsByNameAndOrdinal)
{
    HMODULE module = Morl().Module();
    const IMAGE_EXPORT_DIRECTORY *exports = ExportDirectory(module);
    EXPECT_EQ(exports->NumberOfNames, 2u);
    // Only ordinals 1 and 2 have an address, whatever the linker's base:
    // GNU ld's is 1, LLD's 0 with its first slot left empty.
    auto addresses = reinterpret_cast<const DWORD *>(reinterpret_cast<const BYTE *>(module) +
                                                     exports->AddressOfFunctions);
    std::vector<DWORD> ordinals;
    for (DWORD i = 0; i < exports->NumberOfFunctions; ++i)
        if (addresses[i] != 0)
            ordinals.push_back(exports->Base + i);
    EXPECT_EQ(ordinals, (std::vector<DWORD>{1, 2}));

    ASSERT_NE(Export(module, "ScanDirectory"), nullptr);
    ASSERT_NE(Export(module, "GetErrorString"), nullptr);
    EXPECT_EQ(Export(module, WORD{1}), Export(module, "ScanDirectory"));
    EXPECT_EQ(Export(module, WORD{2}), Export(module, "GetErrorString"));
    EXPECT_EQ(Export(module, "DllMain"), nullptr);
    EXPECT_EQ(Export(module, "_ScanDirectory@4"), nullptr);
}

TEST_F(ExportsTest, BothExportsLeaveTheirArgumentsToTheCaller)
{
    ScratchDir dir;
    char buf[64];
    HMODULE module = Morl().Module();
    EXPECT_EQ(StackDriftOfCall(Export(module, "ScanDirectory"),
                               reinterpret_cast<uintptr_t>(dir.Path().c_str()), 0),
              0);
    EXPECT_EQ(StackDriftOfCall(Export(module, "GetErrorString"),
                               reinterpret_cast<uintptr_t>(buf), sizeof buf),
              0);
    EXPECT_STREQ(buf, kVersionLine);
}

TEST_F(ExportsTest, CarriesAVersionResource)
{
    std::string path = MorlPath();
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    char *name = nullptr;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\040904B0\\OriginalFilename",
                               reinterpret_cast<void **>(&name), &length));
    EXPECT_STREQ(name, "morl.dll");
}

// The entry routine answers TRUE for thread reasons and leaves the state
// alone; the load itself shows that process attach answered TRUE.
TEST_F(ExportsTest, EntryRoutineAcceptsEveryThreadReason)
{
    HMODULE module = Morl().Module();
    auto base = reinterpret_cast<const BYTE *>(module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
    auto entry = reinterpret_cast<EntryPoint>(
        const_cast<BYTE *>(base + nt->OptionalHeader.AddressOfEntryPoint));

    ScratchDir dir;
    ASSERT_EQ(Scan(dir.Path()), 0);
    EXPECT_EQ(entry(module, DLL_THREAD_ATTACH, nullptr), TRUE);
    EXPECT_EQ(entry(module, DLL_THREAD_DETACH, nullptr), TRUE);
    HANDLE thread = CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(Status(), kVersionLine);
}
