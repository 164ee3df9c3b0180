// Bad input from the host, the file system and the engine: each gets its
// defined outcome, and nothing is written past a buffer.
#include "tests/support/library_test.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

size_t CountScannedWithPrefix(const std::string &prefix)
{
    std::vector<std::string> paths = ScannedPaths();
    return std::count_if(paths.begin(), paths.end(), [&](const std::string &path) {
        return path.compare(0, prefix.size(), prefix) == 0;
    });
}

} // namespace

class BadInputTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        TestEngine_SetVerdict(nullptr, ENGINE_E_INFECTED, "Any", S_OK);
    }
};

// The search pattern and each full path have room for 256 characters.
// Where the directory text leaves no room for one, the folder's short
// path takes its place (these names are 8.3 names already, so they have
// no short name of their own); a text that the ANSI functions cannot take
// at all (past MAX_PATH) has no short path, and lists nothing.
TEST_F(BadInputTest, DirectoryTextsOfEveryLength)
{
    ScratchDir base;
    struct
    {
        size_t length;
        std::vector<std::string> names;
        std::vector<std::string> checked;           // by the text as given
        std::vector<std::string> byShortFolder;     // by the folder's short path
    } cases[] = {
        {253, {"a", "bb", "ccc"}, {"a", "bb"}, {"ccc"}},   // full paths of 255, 256, 257
        {254, {"a", "bb"}, {"a"}, {"bb"}},                 // the pattern fills all 257 bytes
        {255, {"a"}, {}, {"a"}},
        {256, {"a"}, {}, {"a"}},
        {300, {"a"}, {}, {}},
    };
    std::printf("[ figures  ] directory text length -> files checked:");
    for (const auto &c : cases)
    {
        SCOPED_TRACE("length " + std::to_string(c.length));
        TestEngine_Reset();
        TestEngine_SetVerdict(nullptr, ENGINE_E_INFECTED, "Any", S_OK);
        // Components of at most 200 characters, as no name may pass 255.
        std::string dir = base.Path() + "\\" + std::to_string(c.length);
        while (dir.size() < c.length)
        {
            size_t room = c.length - dir.size();
            if (room > 200)
                dir += std::string(200, 'd') + "\\";
            else
                dir += std::string(room, 'd');
            if (dir.back() != '\\')
                ASSERT_TRUE(CreateLongDirectory(dir)) << dir;
            else
                ASSERT_TRUE(CreateLongDirectory(dir.substr(0, dir.size() - 1)));
        }
        for (const std::string &name : c.names)
            ASSERT_TRUE(CreateLongFile(dir + "\\" + name));

        bool any = !c.checked.empty() || !c.byShortFolder.empty();
        EXPECT_EQ(Scan(dir), any ? 1 : 0);

        std::vector<std::string> expected;
        for (const std::string &name : c.checked)
            expected.push_back(dir + "\\" + name);
        char shortDir[MAX_PATH];
        DWORD shortLength = GetShortPathNameA(dir.c_str(), shortDir, MAX_PATH);
        for (const std::string &name : c.byShortFolder)
        {
            ASSERT_GT(shortLength, 0u);
            expected.push_back(std::string(shortDir, shortLength) + "\\" + name);
        }
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> scanned = ScannedPaths();
        std::sort(scanned.begin(), scanned.end());
        EXPECT_EQ(scanned, expected);
        std::printf(" %zu->%zu", c.length, scanned.size());
    }
    std::printf("\n");

    TestEngine_Reset();
    EXPECT_EQ(Scan(std::string(5000, 'x')), 0);
    EXPECT_TRUE(ScannedPaths().empty());
}

TEST_F(BadInputTest, PathsThatNameNoDirectory)
{
    ScratchDir dir;
    const std::string plainFile = dir.AddFile("plain.txt");
    for (const std::string &path : {plainFile, dir / "missing", std::string("NUL"),
                                    std::string("CON"), std::string("\\\\.\\COM1"),
                                    std::string("\\\\no-such-host\\share"), std::string("*"),
                                    std::string("?:\\")})
    {
        SCOPED_TRACE(path);
        TestEngine_Reset();
        EXPECT_EQ(Scan(path), 0);
        EXPECT_TRUE(ScannedPaths().empty());
        EXPECT_EQ(Status(), kVersionLine);
    }
}

// In a directory text of two characters ("C:"), whose length is the same
// wherever the tree lies, names of up to 253 characters fit the full
// path's room and are checked by their own names; longer ones are checked
// by their short names. Each is checked once.
TEST_F(BadInputTest, EntryNamesOf250To255Characters)
{
    std::string prefix = "morl" + std::to_string(GetCurrentProcessId()) + "-";
    std::vector<std::string> created, expected;
    for (size_t length = 250; length <= 255; ++length)
    {
        std::string name = prefix + std::to_string(length) + "-";
        name += std::string(length - name.size(), 'n');
        // One of this id that is there already was left by a run that died.
        DeleteFileW(LongPath("C:\\" + name).c_str());
        ASSERT_TRUE(CreateLongFile("C:\\" + name));
        created.push_back("C:\\" + name);
        if (length <= 253)
        {
            expected.push_back("C:\\" + name);
        }
        else
        {
            WIN32_FIND_DATAW entry;
            HANDLE lookup = FindFirstFileW(LongPath(created.back()).c_str(), &entry);
            ASSERT_NE(lookup, INVALID_HANDLE_VALUE);
            FindClose(lookup);
            std::string shortName(entry.cAlternateFileName,
                                  entry.cAlternateFileName + wcslen(entry.cAlternateFileName));
            ASSERT_FALSE(shortName.empty()) << "name of " << length << " characters";
            expected.push_back("C:\\" + shortName);
        }
    }

    Scan("C:");
    for (const std::string &path : created)
        DeleteFileW(LongPath(path).c_str());

    std::vector<std::string> scanned = ScannedPaths();
    size_t checked = 0, byShortName = 0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        size_t count = std::count(scanned.begin(), scanned.end(), expected[i]);
        EXPECT_EQ(count, 1u) << "name of " << 250 + i << " characters";
        checked += count == 1;
        byShortName += count == 1 && expected[i] != created[i];
    }
    EXPECT_EQ(CountScannedWithPrefix("C:\\" + prefix), 4u) << "checked by their own names";
    std::printf("[ figures  ] names of 250..255 characters in \"C:\": %zu of 6 checked, %zu of "
                "them by their short names\n",
                checked, byShortName);
}

// Names are handed on byte for byte, in the ANSI code page.
TEST_F(BadInputTest, NamesWithHighBytes)
{
    if (GetACP() != 1252)
    {
        ASSERT_EQ(std::getenv("MORL_EXPECT_ACP_1252"), nullptr) << "the code page is " << GetACP();
        GTEST_SKIP() << "needs the ANSI code page 1252, not " << GetACP();
    }
    ScratchDir dir;
    std::string low = "hi-", high = "hi-";
    for (int b = 0x80; b <= 0xBF; ++b)
        low += static_cast<char>(b);
    for (int b = 0xC0; b <= 0xFF; ++b)
        high += static_cast<char>(b);
    dir.AddFile(low);
    dir.AddFile(high);

    EXPECT_EQ(Scan(dir.Path()), 1);
    std::vector<std::string> scanned = ScannedPaths();
    std::sort(scanned.begin(), scanned.end());
    EXPECT_EQ(scanned, (std::vector<std::string>{dir / low, dir / high}));
    std::string status = Status();
    EXPECT_NE(status.find("\n" + low + "  ***Infects***  Any"), std::string::npos);
    EXPECT_NE(status.find("\n" + high + "  ***Infects***  Any"), std::string::npos);
}

// Names that the code page cannot hold: the listing writes '?' for each
// such character, so many of them share one code-page form, and only the
// short name reaches the file. Each is checked once, by its short name.
TEST_F(BadInputTest, NamesTheCodePageCannotHold)
{
    if (GetACP() != 1252)
        GTEST_SKIP() << "needs the ANSI code page 1252, not " << GetACP();
    // Letters of scripts that code page 1252 has none of.
    const std::wstring scripts[] = {
        L"\u0430\u0431\u0432\u0433\u0434\u0435\u0436\u0437",   // Cyrillic
        L"\u03B1\u03B2\u03B3\u03B4\u03B5\u03B6\u03B7\u03B8",   // Greek
        L"\u05D0\u05D1\u05D2\u05D3\u05D4\u05D5\u05D6\u05D7",   // Hebrew
        L"\u6F22\u5B57\u4EEE\u540D\u6587\u5B57\u5217\u8868",   // Han
    };
    const wchar_t *extensions[] = {L".com", L".exe", L""};
    ScratchDir dir;
    std::vector<std::string> expected;
    for (size_t i = 0; i < 120; ++i)
    {
        // Five letters picked by the digits of i in base 8: the names are
        // distinct, and those of one script and extension share a form.
        const std::wstring &letters = scripts[i % 4];
        std::wstring name;
        for (size_t digits = i / 4, n = 0; n < 5; ++n, digits /= 8)
            name += letters[digits % 8];
        name += extensions[i % 3];
        dir.AddWideFile(name);
        std::string shortName = dir.ShortName(name);
        ASSERT_FALSE(shortName.empty());
        expected.push_back(dir / shortName);
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(std::adjacent_find(expected.begin(), expected.end()), expected.end())
        << "two files share a short name";

    EXPECT_EQ(Scan(dir.Path()), 1);
    std::vector<std::string> scanned = ScannedPaths();
    std::sort(scanned.begin(), scanned.end());
    EXPECT_EQ(scanned, expected);
    size_t checked = 0;
    for (const std::string &path : expected)
        checked += std::count(scanned.begin(), scanned.end(), path) == 1;
    std::printf("[ figures  ] names the code page cannot hold: %zu of %zu checked, each once "
                "by its short name\n",
                checked, expected.size());
}

// In a double-byte code page the second byte of a character may be 0x5C,
// the backslash: the report line still names the whole file.
TEST_F(BadInputTest, DoubleByteNamesWhoseSecondByteIsABackslash)
{
    // Run under a Japanese locale, this test must not be skipped.
    if (GetACP() != 932)
    {
        ASSERT_EQ(std::getenv("MORL_EXPECT_ACP_932"), nullptr) << "the code page is " << GetACP();
        GTEST_SKIP() << "needs the ANSI code page 932, not " << GetACP();
    }
    ScratchDir dir;
    const std::string table = "\x95\x5C.txt";                   // one character, then .txt
    const std::string soft = "\x83\x5C\x83\x74\x83\x67.exe";    // three characters, then .exe
    dir.AddFile(table);
    dir.AddFile(soft);

    EXPECT_EQ(Scan(dir.Path()), 1);
    std::vector<std::string> scanned = ScannedPaths();
    std::sort(scanned.begin(), scanned.end());
    std::vector<std::string> expected = {dir / table, dir / soft};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(scanned, expected);
    std::string status = Status();
    EXPECT_NE(status.find("\n" + table + "  ***Infects***  Any"), std::string::npos) << status;
    EXPECT_NE(status.find("\n" + soft + "  ***Infects***  Any"), std::string::npos) << status;
}

TEST_F(BadInputTest, InfectionNameOfOneMegabyte)
{
    ScratchDir dir;
    dir.AddFile("big");
    std::string name(1 << 20, 'M');
    name[12345] = '\n';
    TestEngine_SetVerdict("big", ENGINE_E_INFECTED, name.c_str(), S_OK);
    EXPECT_EQ(Scan(dir.Path()), 1);
    EXPECT_EQ(Status(), std::string(kVersionLine) + "\nbig  ***Infects***  " + name);
}
