// Every engine operation's failure, and its odd success values, each
// followed by a clean call: nothing of the engine is left alive, no
// reference is outstanding, and the next call starts clean.
#include "tests/support/library_test.h"

#include <cstdio>

namespace {

// Each row of a table makes the test engine misbehave in one way and states what Scan must then
// return. For each row the test resets the engine, injects the fault, scans a folder of two files,
// then resets and scans again with a plain verdict. The engine's counts of live objects and
// misuses must be zero after both scans. The top bit makes this value a failure, in facility 0x41,
// whereas E_UNEXPECTED in the table has facility 0.
const HRESULT kKernelFailure = static_cast<HRESULT>(0x80410003);

// result is what Scan must return with the fault in place: -1 when start-up fails, 0 when it ends
// with no infection reported, 1 when one is reported. inject is a plain function pointer, so the
// lambdas in the table cannot capture anything.
struct Fault
{
    const char *name;
    void (*inject)();
    int result;
};

void Settings(void (*edit)(TestEngineSettings &))
{
    ConfigureEngine(edit);
}

// Not every failing call stops the start-up: a failed GetVersionInfo, or a failed GetErrorText(0)
// that gives no text, still lets the scan run and return 0. The verdict rows come last and act on
// each file, so they never give -1. For GetInfectionName the name decides, not the result: E_FAIL
// with "N" still counts as an infection.
const Fault kFaults[] = {
    {"creation fails",
     [] { Settings([](TestEngineSettings &s) { s.createResult = E_OUTOFMEMORY; }); }, -1},
    {"class not registered",
     [] { Settings([](TestEngineSettings &s) { s.createResult = REGDB_E_CLASSNOTREG; }); }, -1},
    {"pending error text",
     [] { Settings([](TestEngineSettings &s) { s.pendingErrorText = "pending"; }); }, -1},
    {"GetErrorText(0) fails without text",
     [] { Settings([](TestEngineSettings &s) { s.pendingErrorResult = E_FAIL; }); }, 0},
    {"Initialize fails with text",
     [] {
         Settings([](TestEngineSettings &s) {
             s.initializeResult = kKernelFailure;
             s.initializeErrorText = "text";
         });
     },
     -1},
    {"Initialize fails in another facility",
     [] { Settings([](TestEngineSettings &s) { s.initializeResult = E_UNEXPECTED; }); }, -1},
    {"Initialize answers S_FALSE",
     [] { Settings([](TestEngineSettings &s) { s.initializeResult = S_FALSE; }); }, 0},
    {"GetErrorText for the failure fails",
     [] {
         Settings([](TestEngineSettings &s) {
             s.initializeResult = kKernelFailure;
             s.initializeErrorResult = E_FAIL;
         });
     },
     -1},
    {"GetErrorText for the failure fails but sets a text",
     [] {
         Settings([](TestEngineSettings &s) {
             s.initializeResult = kKernelFailure;
             s.initializeErrorText = "text";
             s.initializeErrorResult = E_FAIL;
         });
     },
     -1},
    {"GetVersionInfo fails",
     [] { Settings([](TestEngineSettings &s) { s.versionResult = E_FAIL; }); }, 0},
    {"GetVersionInfo answers S_FALSE",
     [] { Settings([](TestEngineSettings &s) { s.versionResult = S_FALSE; }); }, 0},
    {"QueryInterface fails",
     [] { Settings([](TestEngineSettings &s) { s.scannerResult = E_NOINTERFACE; }); }, -1},
    {"ScanFile fails", [] { TestEngine_SetVerdict(nullptr, E_FAIL, "N", S_OK); }, 0},
    {"ScanFile answers S_FALSE", [] { TestEngine_SetVerdict(nullptr, S_FALSE, "N", S_OK); },
     0},
    {"GetInfectionName fails without a name",
     [] { TestEngine_SetVerdict(nullptr, ENGINE_E_INFECTED, nullptr, E_FAIL); }, 0},
    {"GetInfectionName fails with a name",
     [] { TestEngine_SetVerdict(nullptr, ENGINE_E_INFECTED, "N", E_FAIL); }, 1},
};

} // namespace

class FaultMatrixTest : public LibraryTest
{
};

TEST_F(FaultMatrixTest, EveryFaultThenACleanCall)
{
    ScratchDir dir;
    dir.AddFile("one");
    dir.AddFile("two");
    // Only "one" gets a verdict in the clean call, so "two" is checked but adds no line.
    const std::string clean = std::string(kVersionLine) + "\none  ***Infects***  Clean.Call";
    int faults = 0;
    for (const Fault &fault : kFaults)
    {
        SCOPED_TRACE(fault.name);
        TestEngine_Reset();
        fault.inject();
        EXPECT_EQ(Scan(dir.Path()), fault.result);
        EXPECT_EQ(TestEngine_ObjectsAlive(), 0);
        EXPECT_EQ(TestEngine_Misuses(), 0);

        // Without this reset the injected fault would carry over into the clean call.
        TestEngine_Reset();
        TestEngine_SetVerdict("one", ENGINE_E_INFECTED, "Clean.Call", S_OK);
        EXPECT_EQ(Scan(dir.Path()), 1);
        EXPECT_EQ(Status(), clean);
        // Both files must reach the engine again, which the status text alone would not show.
        EXPECT_EQ(ScannedPaths().size(), 2u);
        EXPECT_EQ(TestEngine_ObjectsAlive(), 0);
        EXPECT_EQ(TestEngine_Misuses(), 0);
        ++faults;
    }
    std::printf("[ figures  ] fault matrix: %d faults, each followed by a clean call; "
                "objects alive after each call: 0\n",
                faults);
}
