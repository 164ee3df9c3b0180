// Many calls in a row, successful and failed start-ups mixed: the
// process's handles and private bytes stay flat.
#include "tests/support/library_test.h"

#include <algorithm>
#include <cstdio>
#include <psapi.h>

namespace {

// The process's private bytes (its commit charge). Wine leaves
// PrivateUsage at 0 but tells PagefileUsage, which counts the same.
SIZE_T PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage;
}

// Bytes in use in all of the process's heaps: finer than private bytes,
// which grow by whole pages.
SIZE_T HeapBytesInUse()
{
    HANDLE heaps[64];
    DWORD count = GetProcessHeaps(64, heaps);
    SIZE_T total = 0;
    for (DWORD i = 0; i < count && i < 64; ++i)
    {
        PROCESS_HEAP_ENTRY entry{};
        HeapLock(heaps[i]);
        while (HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                total += entry.cbData;
        HeapUnlock(heaps[i]);
    }
    return total;
}

// The value of a fresh handle: it climbs when handles leak, even where the
// process's handle count is not told.
uintptr_t FreshHandleValue()
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(event);
    return reinterpret_cast<uintptr_t>(event);
}

struct Sample
{
    SIZE_T privateBytes;
    SIZE_T heapBytes;
    uintptr_t handle;
};

} // namespace

class EnduranceTest : public LibraryTest
{
};

TEST_F(EnduranceTest, TenThousandCallsLeaveNothingBehind)
{
    constexpr int kCalls = 10000;
    constexpr int kWarmUp = 200;
    ScratchDir dir;
    dir.AddFile("a.exe");
    dir.AddFile("b.txt");
    dir.AddDir("sub");

    Sample first{}, last{}, peak{};
    int started = 0, failed = 0;
    for (int call = 0; call < kCalls; ++call)
    {
        TestEngine_Reset();
        TestEngine_SetVerdict("a.exe", ENGINE_E_INFECTED, "Endurance", S_OK);
        switch (call % 5)
        {
        case 1:
            ConfigureEngine([](TestEngineSettings &s) { s.createResult = E_FAIL; });
            break;
        case 3:
            ConfigureEngine([](TestEngineSettings &s) { s.scannerResult = E_NOINTERFACE; });
            break;
        default:
            break;
        }
        int result = Scan(dir.Path());
        ASSERT_EQ(result, call % 5 == 1 || call % 5 == 3 ? -1 : 1) << "call " << call;
        ASSERT_EQ(TestEngine_ObjectsAlive(), 0) << "call " << call;
        (result == 1 ? started : failed)++;
        Status();

        if (call >= kWarmUp && call % 100 == 0)
        {
            Sample now{PrivateBytes(), HeapBytesInUse(), FreshHandleValue()};
            if (call == kWarmUp)
                first = now;
            last = now;
            peak.privateBytes = std::max(peak.privateBytes, now.privateBytes);
            peak.heapBytes = std::max(peak.heapBytes, now.heapBytes);
            peak.handle = std::max(peak.handle, now.handle);
        }
    }
    auto print = [](const char *what, unsigned long a, unsigned long b, unsigned long c) {
        std::printf("[ figures  ]   %-16s first %10lu  last %10lu  peak %10lu\n", what, a, b, c);
    };
    std::printf("[ figures  ] %d calls, %d started, %d failed start-ups; from call %d on:\n",
                kCalls, started, failed, kWarmUp);
    print("private bytes", first.privateBytes, last.privateBytes, peak.privateBytes);
    print("heap bytes", first.heapBytes, last.heapBytes, peak.heapBytes);
    print("fresh handle", first.handle, last.handle, peak.handle);
    // One leaked handle per call would climb by thousands; one leaked
    // listing or text per call, by megabytes.
    EXPECT_LE(peak.handle - first.handle, 16u * 4);
    EXPECT_LT(peak.privateBytes - first.privateBytes, 1024u * 1024);
    EXPECT_LT(peak.heapBytes - first.heapBytes, 256u * 1024);
}
