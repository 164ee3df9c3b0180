// The directory walk: which entries reach the engine, in which order and
// under which full path.
#include "tests/support/library_test.h"

#include <algorithm>

namespace {

// The names of dir's entries in the order in which the listing yields them.
std::vector<std::string> ListingOrder(const std::string &dir)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE listing = FindFirstFileA((dir + "\\*").c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(entry.cFileName);
    while (FindNextFileA(listing, &entry));
    FindClose(listing);
    return names;
}

} // namespace

class WalkTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // Every file the engine sees is infected: a file that should not be
        // checked shows up in the result and the text.
        TestEngine_SetVerdict(nullptr, ENGINE_E_INFECTED, "Any", S_OK);
    }
};

TEST_F(WalkTest, ChecksEveryPlainFileOnceInListingOrder)
{
    ScratchDir dir;
    for (const char *name : {"m", "b.txt", "z.exe", "a", ".profile", "x y.doc", "..a"})
        dir.AddFile(name);
    dir.AddFile("hidden", FILE_ATTRIBUTE_HIDDEN);
    dir.AddFile("system", FILE_ATTRIBUTE_SYSTEM);
    dir.AddFile("readonly", FILE_ATTRIBUTE_READONLY);

    EXPECT_EQ(Scan(dir.Path()), 1);

    std::vector<std::string> expected;
    for (const std::string &name : ListingOrder(dir.Path()))
        if (name != "." && name != "..")
            expected.push_back(dir / name);
    ASSERT_EQ(expected.size(), 10u);
    EXPECT_EQ(ScannedPaths(), expected);
    // No early stop: every infected file has its line.
    std::string status = Status();
    EXPECT_EQ(std::count(status.begin(), status.end(), '\n'), 10);
}

TEST_F(WalkTest, NeitherChecksNorEntersSubdirectories)
{
    ScratchDir dir;
    std::string sub = dir.AddDir("sub");
    std::string hidden = dir.AddDir(".hidden");
    ScratchDir::AddFileTo(sub, "inner.exe");
    ScratchDir::AddFileTo(hidden, "inner.exe");

    EXPECT_EQ(Scan(dir.Path()), 0);
    EXPECT_TRUE(ScannedPaths().empty());
    EXPECT_EQ(Status(), kVersionLine);
}

TEST_F(WalkTest, DirectoriesThatGiveNothingToCheck)
{
    ScratchDir dir;
    std::string plainFile = dir.AddFile("plain.txt");
    struct
    {
        const char *what;
        std::string path;
    } cases[] = {
        {"only dot entries", dir.AddDir("empty")},
        {"missing", dir / "missing"},
        {"a plain file", plainFile},
        {"a device", "NUL"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        TestEngine_Reset();
        TestEngine_SetVerdict(nullptr, ENGINE_E_INFECTED, "Any", S_OK);
        EXPECT_EQ(Scan(c.path), 0);
        EXPECT_TRUE(ScannedPaths().empty());
        EXPECT_EQ(EngineCalls("Scanner.Release").size(), 1u);
        EXPECT_EQ(TestEngine_ObjectsAlive(), 0);
        EXPECT_EQ(Status(), kVersionLine);
    }
}

TEST_F(WalkTest, NullDirectoryStartsAndReleasesTheEngineAndListsNothing)
{
    EXPECT_EQ(Morl().ScanDirectory(nullptr), 0);
    EXPECT_TRUE(ScannedPaths().empty());
    EXPECT_EQ(EngineCalls("Scanner.Release").size(), 1u);
    EXPECT_EQ(Status(), kVersionLine);
}

TEST_F(WalkTest, SkipsAFileRemovedAfterTheListingNamedIt)
{
    ScratchDir dir;
    dir.AddFile("a");
    std::string gone = dir.AddFile("b");
    dir.AddFile("c");
    TestEngine_RemoveOnScan("a", gone.c_str());

    EXPECT_EQ(Scan(dir.Path()), 1);
    EXPECT_EQ(ScannedPaths(), (std::vector<std::string>{dir / "a", dir / "c"}));
}

// The directory text is used byte for byte, so a trailing backslash gives
// two in a row.
TEST_F(WalkTest, TrailingBackslashIsKept)
{
    ScratchDir dir;
    dir.AddFile("f");
    EXPECT_EQ(Scan(dir.Path() + "\\"), 1);
    EXPECT_EQ(ScannedPaths(), std::vector<std::string>{dir.Path() + "\\\\f"});
}

// An empty directory text lists the root of the current drive.
TEST_F(WalkTest, EmptyDirectoryTextListsTheCurrentDriveRoot)
{
    ScratchDir dir;
    char previous[MAX_PATH];
    GetCurrentDirectoryA(sizeof previous, previous);
    std::string probe = "morl-root-probe-" + std::to_string(GetCurrentProcessId());
    std::string probePath = "C:\\" + probe;
    HANDLE file = CreateFileA(probePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    ASSERT_TRUE(SetCurrentDirectoryA(dir.Path().c_str()));

    EXPECT_EQ(Scan(""), 1);

    SetCurrentDirectoryA(previous);
    DeleteFileA(probePath.c_str());
    std::vector<std::string> paths = ScannedPaths();
    EXPECT_NE(std::find(paths.begin(), paths.end(), "\\" + probe), paths.end());
    for (const std::string &path : paths)
        EXPECT_EQ(path.rfind('\\'), 0u) << path;
}
