// Many calls in a row, successful and failed start-ups mixed: the
// process's TLS indices, handles, threads and memory stay flat.
#include "tests/support/library_test.h"

#include "tests/support/process_counters.h"

#include <cstdio>
#include <string>

// Scans one small folder over and over, setting the test engine afresh before each call, and
// compares process samples taken along the way with a baseline from after the warm-up.
class EnduranceTest : public LibraryTest
{
};

TEST_F(EnduranceTest, TenThousandCallsLeaveNothingBehind)
{
    constexpr int kCalls = 10000;
    // What the first calls allocate once and keep is already in the baseline, so it does not count
    // as growth.
    constexpr int kWarmUp = 200;
    ScratchDir dir;
    dir.AddFile("a.exe");
    dir.AddFile("b.txt");
    dir.AddDir("sub");

    ProcessSample first{}, last{}, worst{};
    int started = 0, failed = 0;
    for (int call = 0; call < kCalls; ++call)
    {
        // The default case below sets no result, so call 2 can succeed only if call 1's E_FAIL is
        // gone.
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

        // Samples fall at calls 200, 250, 500 and so on to 9750, all multiples of 5, so each one
        // follows a successful scan.
        if (call == kWarmUp)
            first = worst = ProcessSample::Take();
        else if (call > kWarmUp && call % 250 == 0)
            worst = Worst(worst, last = ProcessSample::Take());
    }
    std::printf("[ figures  ] %d calls, %d started, %d failed start-ups\n", kCalls, started,
                failed);
    PrintFigures("the test engine, from call " + std::to_string(kWarmUp) + " on", first, last, worst);
    // One leaked listing or text per call would climb by megabytes.
    ExpectNothingLeftBehind(first, worst, 1024u * 1024, 256u * 1024);
}
