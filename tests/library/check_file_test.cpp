// The check of one file: which engine answers make a report line, and the
// line's exact bytes.
#include "tests/support/library_test.h"

namespace {

// One pair of engine answers for a single file: scanResult is what the scan returns, nameResult
// what the request for the infection's name returns.
struct VerdictCase
{
    const char *name;
    HRESULT scanResult;
    const char *infectionName;   // null: the engine leaves it null
    HRESULT nameResult;
    bool reported;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VerdictCase; otherwise a failure would show the struct as raw bytes.
void PrintTo(const VerdictCase &c, std::ostream *os)
{
    *os << c.name;
}

// The scan result must equal ENGINE_E_INFECTED exactly; neither another failure code nor a success
// code counts. After that the name pointer decides, not nameResult: null gives no report even with
// S_OK, while a name is reported even with E_FAIL, and an empty one still makes a line.
const VerdictCase kVerdictCases[] = {
    {"Clean", S_OK, "Unused", S_OK, false},
    {"OtherSuccess", S_FALSE, "Unused", S_OK, false},
    {"Failure", E_ACCESSDENIED, "Unused", S_OK, false},
    {"OneBitOffInfected", static_cast<HRESULT>(0x80400000), "Unused", S_OK, false},
    {"InfectedSuccessValue", static_cast<HRESULT>(0x00400001), "Unused", S_OK, false},
    {"InfectedWithoutName", ENGINE_E_INFECTED, nullptr, S_OK, false},
    {"InfectedWithoutNameAndFailure", ENGINE_E_INFECTED, nullptr, E_FAIL, false},
    {"InfectedNamedDespiteFailure", ENGINE_E_INFECTED, "W32.Sality", E_FAIL, true},
    {"InfectedNamed", ENGINE_E_INFECTED, "EICAR-Test-File", S_OK, true},
    {"InfectedWithEmptyName", ENGINE_E_INFECTED, "", S_OK, true},
};

} // namespace

class VerdictTest : public LibraryTest, public ::testing::WithParamInterface<VerdictCase>
{
};

TEST_P(VerdictTest, ReportsOnlyANamedInfection)
{
    const VerdictCase &c = GetParam();
    ScratchDir dir;
    dir.AddFile("setup.exe");
    TestEngine_SetVerdict("setup.exe", c.scanResult, c.infectionName, c.nameResult);

    int result = Scan(dir.Path());

    bool infected = c.scanResult == ENGINE_E_INFECTED;
    // The name is asked for once per infected file and not at all for other answers, so "Unused"
    // can't reach the text.
    EXPECT_EQ(EngineCalls("Scanner.GetInfectionName").size(), infected ? 1u : 0u);
    if (c.reported)
    {
        EXPECT_EQ(result, 1);
        // A row marked as reported needs a name that isn't null, since it is appended to a
        // std::string here.
        EXPECT_EQ(Status(), std::string(kVersionLine) + "\nsetup.exe  ***Infects***  " +
                                c.infectionName);
    }
    else
    {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Status(), kVersionLine);
    }
}

// The row names become part of the test names, so they must be unique and hold just letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(EngineAnswers, VerdictTest, ::testing::ValuesIn(kVerdictCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Each name is copied at once: the engine spoils it at the next ScanFile.
TEST_F(LibraryTest, ReportsEveryInfectedFileInWalkOrder)
{
    ScratchDir dir;
    for (const char *name : {"a.txt", "b.com", "c.txt", "d.exe", "e.txt"})
        dir.AddFile(name);
    TestEngine_SetVerdict("b.com", ENGINE_E_INFECTED, "First.Virus", S_OK);
    TestEngine_SetVerdict("d.exe", ENGINE_E_INFECTED, "Second.Virus", S_OK);

    EXPECT_EQ(Scan(dir.Path()), 1);

    // A find doesn't end the walk: the files after b.com and d.exe are scanned too, and the result
    // is still 1, not the number of finds.
    EXPECT_EQ(ScannedPaths().size(), 5u);
    EXPECT_EQ(Status(), std::string(kVersionLine) +
                            "\nb.com  ***Infects***  First.Virus"
                            "\nd.exe  ***Infects***  Second.Virus");
}

TEST_F(LibraryTest, FileNameIsWhatFollowsTheLastBackslash)
{
    ScratchDir dir;
    dir.AddFile("setup.exe");
    TestEngine_SetVerdict("setup.exe", ENGINE_E_INFECTED, "N", S_OK);
    // With forward slashes in the folder, the one backslash in the path is the one put before the
    // file name. The folder reaches the engine with its slashes as given.
    std::string forward = dir.Path();
    for (char &c : forward)
        if (c == '\\')
            c = '/';

    EXPECT_EQ(Scan(forward), 1);

    EXPECT_EQ(ScannedPaths(), std::vector<std::string>{forward + "\\setup.exe"});
    EXPECT_EQ(Status(), std::string(kVersionLine) + "\nsetup.exe  ***Infects***  N");
}

TEST_F(LibraryTest, EngineTextsAreCopiedAsTheyStand)
{
    ScratchDir dir;
    dir.AddFile("x");
    // A line feed, a byte above 0x7F and a tab all pass unescaped, so one report can span two
    // lines of the status text.
    TestEngine_SetVerdict("x", ENGINE_E_INFECTED, "Two\nLines\xFF\t", S_OK);
    EXPECT_EQ(Scan(dir.Path()), 1);
    EXPECT_EQ(Status(), std::string(kVersionLine) + "\nx  ***Infects***  Two\nLines\xFF\t");
}
