// Engine start-up: every outcome, with the exact first line, the result,
// the kernel calls in order and the release of kernel and scanner.
#include "tests/support/library_test.h"

#include <cstring>
#include <vector>

namespace {

// Kernel-facility failure that the rows below vary: bit 31 marks failure, and the bits from 16 up
// hold 0x0041. Rows that add a higher bit to it show which bits count towards the facility.
const HRESULT kKernelFailure = static_cast<HRESULT>(0x80410007);

// One way a start can go: how the test engine is set up, and what the caller and the kernel's call
// log must show afterwards.
struct StartUpCase
{
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*configure)(TestEngineSettings &);
    // The whole status text, not just a part of it: even a started engine adds no further line
    // here, since no file is infected in the measured scan.
    const char *status;
    bool started;                           // ScanDirectory gives 0, else -1
    // In exact order. The list ends at the call where the start gives up, so a step too many fails
    // the row as surely as a missing one.
    std::vector<std::string> kernelCalls;   // Release excepted
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const StartUpCase &c, std::ostream *os)
{
    *os << c.name;
}

// The rows follow the order of a start: create the kernel, ask for a pending error with code 0,
// initialize, ask for the text of a kernel-facility failure, read the version, request the
// scanner. "MORL Kernel1" marks a pending error, "MORL Kernel2" a failed Initialize. A failed
// version read does not end the start; it only changes the line.
const std::vector<StartUpCase> kStartUpCases = {
    {"CreationFails", [](TestEngineSettings &s) { s.createResult = REGDB_E_CLASSNOTREG; },
     "Error: Cannot initialize MORL kernel", false, {}},
    {"PendingErrorReportedEvenWhenGetErrorTextFails",
     [](TestEngineSettings &s) {
         // The text decides, not the result of GetErrorText. With the same E_FAIL but no text set,
         // the row NoPendingErrorGoesOnToInitialize carries on.
         s.pendingErrorText = "licence expired";
         s.pendingErrorResult = E_FAIL;
     },
     "MORL Kernel1: licence expired", false,
     {"Kernel.GetErrorText 0x00000000 -> 0x80004005"}},
    {"EmptyPendingErrorGivesPrefixAlone",
     [](TestEngineSettings &s) { s.pendingErrorText = ""; }, "MORL Kernel1: ", false,
     {"Kernel.GetErrorText 0x00000000 -> 0x00000000"}},
    {"NoPendingErrorGoesOnToInitialize",
     [](TestEngineSettings &s) { s.pendingErrorResult = E_FAIL; }, kVersionLine, true,
     {"Kernel.GetErrorText 0x00000000 -> 0x80004005", "Kernel.Initialize 0 -> 0x00000000",
      "Kernel.GetVersionInfo -> 0x00000000",
      "Kernel.QueryInterface IEngineScanner -> 0x00000000"}},
    {"InitializeFailsInKernelFacilityWithText",
     [](TestEngineSettings &s) {
         // A failure of this facility makes the library call GetErrorText a second time, now with
         // the failed code instead of 0, and the text it gets becomes the line.
         s.initializeResult = kKernelFailure;
         s.initializeErrorText = "virus definitions damaged";
     },
     "MORL Kernel2: virus definitions damaged", false,
     {"Kernel.GetErrorText 0x00000000 -> 0x00000000", "Kernel.Initialize 0 -> 0x80410007",
      "Kernel.GetErrorText 0x80410007 -> 0x00000000"}},
    {"KernelFacilityIgnoresBits29And30",
     [](TestEngineSettings &s) {
         // 0x80410007 with bits 30 and 29 added. The facility is still taken as the kernel's, yet
         // GetErrorText must receive the full code, 0xE0410007, not a masked one.
         s.initializeResult = static_cast<HRESULT>(0xE0410007);
         s.initializeErrorText = "damaged";
     },
     "MORL Kernel2: damaged", false,
     {"Kernel.GetErrorText 0x00000000 -> 0x00000000", "Kernel.Initialize 0 -> 0xE0410007",
      "Kernel.GetErrorText 0xE0410007 -> 0x00000000"}},
    {"Bit28MakesAnotherFacility",
     [](TestEngineSettings &s) {
         // With bit 28 added the facility reads 0x1041, not 0x0041, so no text is requested and
         // the line shows the code in hex. The text is set all the same, so that a wrong request
         // would show in the status as well as in the call list.
         s.initializeResult = static_cast<HRESULT>(0x90410007);
         s.initializeErrorText = "never asked for";
     },
     "MORL Kernel2: Initialize failed (0x90410007)", false,
     {"Kernel.GetErrorText 0x00000000 -> 0x00000000", "Kernel.Initialize 0 -> 0x90410007"}},
    {"Bit27MakesAnotherFacility",
     [](TestEngineSettings &s) {
         // Here the facility reads 0x0841. A mask of bits 16 to 26 alone would drop bit 27, see
         // 0x0041 and wrongly ask for the text.
         s.initializeResult = static_cast<HRESULT>(0x88410007);
         s.initializeErrorText = "never asked for";
     },
     "MORL Kernel2: Initialize failed (0x88410007)", false,
     {"Kernel.GetErrorText 0x00000000 -> 0x00000000", "Kernel.Initialize 0 -> 0x88410007"}},
    {"InitializeErrorReportedEvenWhenGetErrorTextFails",
     [](TestEngineSettings &s) {
         s.initializeResult = kKernelFailure;
         s.initializeErrorText = "virus definitions damaged";
         s.initializeErrorResult = E_FAIL;
     },
     "MORL Kernel2: virus definitions damaged", false,
     {"Kernel.GetErrorText 0x00000000 -> 0x00000000", "Kernel.Initialize 0 -> 0x80410007",
      "Kernel.GetErrorText 0x80410007 -> 0x80004005"}},
    {"InitializeFailsInKernelFacilityWithoutText",
     [](TestEngineSettings &s) { s.initializeResult = kKernelFailure; },
     "MORL Kernel2: Initialize failed (0x80410007)", false,
     {"Kernel.GetErrorText 0x00000000 -> 0x00000000", "Kernel.Initialize 0 -> 0x80410007",
      "Kernel.GetErrorText 0x80410007 -> 0x00000000"}},
    {"InitializeFailsElsewhere", [](TestEngineSettings &s) { s.initializeResult = E_OUTOFMEMORY; },
     "MORL Kernel2: Initialize failed (0x8007000E)", false,
     {"Kernel.GetErrorText 0x00000000 -> 0x00000000", "Kernel.Initialize 0 -> 0x8007000E"}},
    {"ScannerRefusedAfterGoodVersion",
     [](TestEngineSettings &s) { s.scannerResult = E_NOINTERFACE; }, kVersionLine, false,
     {"Kernel.GetErrorText 0x00000000 -> 0x00000000", "Kernel.Initialize 0 -> 0x00000000",
      "Kernel.GetVersionInfo -> 0x00000000",
      "Kernel.QueryInterface IEngineScanner -> 0x80004002"}},
    // The scanner that a failed request hands out all the same is released
    // once: nothing stays alive, and no call reaches it after its release.
    {"ScannerHandedOutDespiteRefusal",
     [](TestEngineSettings &s) {
         s.scannerResult = E_NOINTERFACE;
         s.scannerDespiteFailure = TRUE;
     },
     kVersionLine, false,
     {"Kernel.GetErrorText 0x00000000 -> 0x00000000", "Kernel.Initialize 0 -> 0x00000000",
      "Kernel.GetVersionInfo -> 0x00000000",
      "Kernel.QueryInterface IEngineScanner -> 0x80004002"}},
    // Success without a scanner: the start fails, and nothing touches the
    // scanner that is not there.
    {"ScannerWithheldDespiteSuccess",
     [](TestEngineSettings &s) { s.scannerWithheld = TRUE; }, kVersionLine, false,
     {"Kernel.GetErrorText 0x00000000 -> 0x00000000", "Kernel.Initialize 0 -> 0x00000000",
      "Kernel.GetVersionInfo -> 0x00000000",
      "Kernel.QueryInterface IEngineScanner -> 0x00000000"}},
    {"VersionFailsScannerGiven", [](TestEngineSettings &s) { s.versionResult = E_FAIL; },
     "MORL version unknown", true,
     {"Kernel.GetErrorText 0x00000000 -> 0x00000000", "Kernel.Initialize 0 -> 0x00000000",
      "Kernel.GetVersionInfo -> 0x80004005",
      "Kernel.QueryInterface IEngineScanner -> 0x00000000"}},
    {"VersionFailsScannerRefused",
     [](TestEngineSettings &s) {
         // Both steps fail: the version line is settled before the scanner is requested, so it
         // stays as the status although the result is -1.
         s.versionResult = E_FAIL;
         s.scannerResult = E_NOINTERFACE;
     },
     "MORL version unknown", false,
     {"Kernel.GetErrorText 0x00000000 -> 0x00000000", "Kernel.Initialize 0 -> 0x00000000",
      "Kernel.GetVersionInfo -> 0x80004005",
      "Kernel.QueryInterface IEngineScanner -> 0x80004002"}},
};

// Reference counting is left out so that the rows need not spell it out; the test checks the final
// release and the objects left alive separately.
std::vector<std::string> KernelCallsButReferences()
{
    std::vector<std::string> calls;
    for (const std::string &call : EngineCalls("Kernel."))
        if (call.find(".AddRef") == std::string::npos && call.find(".Release") == std::string::npos)
            calls.push_back(call);
    return calls;
}

} // namespace

class StartUpTest : public LibraryTest, public ::testing::WithParamInterface<StartUpCase>
{
};

// Each outcome is reached after an earlier call that left a long text, so
// that nothing of an older call may survive into this call's text.
TEST_P(StartUpTest, WritesTheFirstLineOfThisCallAndReleasesEverything)
{
    const StartUpCase &c = GetParam();
    ScratchDir dir;
    dir.AddFile("old.exe");
    TestEngine_SetVerdict("old.exe", ENGINE_E_INFECTED, "Old.Infection", S_OK);
    ASSERT_EQ(Scan(dir.Path()), 1);
    // Guards the premise: without the old text in place, the later comparison could not show that
    // it was replaced.
    ASSERT_NE(Status().find("Old.Infection"), std::string::npos);

    // Must stand between the two scans. The checks below count only the second scan's calls and
    // paths, and expect 0 from a started engine, so the verdict on old.exe must be gone too.
    TestEngine_Reset();
    ConfigureEngine(c.configure);
    EXPECT_EQ(Scan(dir.Path()), c.started ? 0 : -1);

    EXPECT_EQ(Status(), c.status);
    EXPECT_EQ(KernelCallsButReferences(), c.kernelCalls);
    // The last kernel call is its final release, inside the call's
    // apartment: the texts were copied first.
    std::vector<std::string> kernel = EngineCalls("Kernel.");
    // When creation fails there is no kernel and no logged call, and back() on an empty vector is
    // undefined.
    if (!kernel.empty())
    {
        EXPECT_EQ(kernel.back(), "Kernel.Release in STA -> 0");
    }
    // Only a started engine looks at the directory.
    EXPECT_EQ(ScannedPaths().size(), c.started ? 1u : 0u);
    // Covers the scanner as well as the kernel, including one handed out along with a failure
    // code.
    EXPECT_EQ(TestEngine_ObjectsAlive(), 0);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, StartUpTest, ::testing::ValuesIn(kStartUpCases),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {

// A version record and the line it must give, in the form major, a fixed 0, build, then the
// definitions number with its letter: 7, 812, 263 and 'b' give "MORL 7.0.812, AVI: 263b".
struct VersionCase
{
    BYTE major;
    WORD build;
    // Signed: -45 must appear with its minus sign.
    LONG definitions;
    // A zero letter appears as a space, so it does not cut the line short; other values pass
    // through byte for byte, as 0xE9 does.
    CHAR letter;
    const char *line;
};

} // namespace

class VersionLineTest : public LibraryTest, public ::testing::WithParamInterface<VersionCase>
{
};

TEST_P(VersionLineTest, FormatsTheRecord)
{
    const VersionCase &c = GetParam();
    ConfigureEngine([&](TestEngineSettings &s) {
        // Bytes that no field names must not show in the line.
        std::memset(&s.version, 0x5A, sizeof s.version);
        // The fields are set after the fill, which would otherwise overwrite them.
        s.version.majorVersion = c.major;
        s.version.buildNumber = c.build;
        s.version.definitionsNumber = c.definitions;
        s.version.definitionsLetter = c.letter;
    });
    // Left empty, so the scan gives 0 and the version line is the whole status.
    ScratchDir dir;
    EXPECT_EQ(Scan(dir.Path()), 0);
    EXPECT_EQ(Status(), c.line);
}

// The last row gives each number its widest text, 3, 5 and 11 characters, and so the longest line
// that a record can produce.
INSTANTIATE_TEST_SUITE_P(
    Records, VersionLineTest,
    ::testing::Values(VersionCase{7, 812, 263, 'b', "MORL 7.0.812, AVI: 263b"},
                      VersionCase{7, 812, 263, 0, "MORL 7.0.812, AVI: 263 "},
                      VersionCase{1, 2, -45, 'x', "MORL 1.0.2, AVI: -45x"},
                      VersionCase{0, 0, 0, '\xE9', "MORL 0.0.0, AVI: 0\xE9"},
                      VersionCase{255, 65535, INT32_MIN, 'z',
                                  "MORL 255.0.65535, AVI: -2147483648z"}));

TEST_F(LibraryTest, FailedStartUpNeverReadsTheDirectoryText)
{
    ConfigureEngine([](TestEngineSettings &s) { s.createResult = E_OUTOFMEMORY; });
    // A page that may not be read: touching it would crash the test.
    void *page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(page, nullptr);
    // Calls the export directly, since the argument is a bare address and not a string that could
    // be copied on the way.
    EXPECT_EQ(Morl().ScanDirectory(static_cast<const char *>(page)), -1);
    // MEM_RELEASE requires a size of 0 and frees the whole reservation.
    VirtualFree(page, 0, MEM_RELEASE);
    EXPECT_EQ(Status(), "Error: Cannot initialize MORL kernel");
}

TEST_F(LibraryTest, FailedStartUpAfterGoodCallReleasesNothingMore)
{
    ScratchDir dir;
    ASSERT_EQ(Scan(dir.Path()), 0);
    // No reset comes before this, so the call log goes on from the good scan and the count below
    // spans both calls.
    ConfigureEngine([](TestEngineSettings &s) { s.createResult = E_FAIL; });
    EXPECT_EQ(Scan(dir.Path()), -1);
    // The one release belongs to the first scan; a second would mean that the failed start
    // released a scanner it never got.
    EXPECT_EQ(EngineCalls("Scanner.Release").size(), 1u);
    EXPECT_EQ(TestEngine_Misuses(), 0);
}
