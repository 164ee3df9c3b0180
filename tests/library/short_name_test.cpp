// Entries that cannot be checked by their own name: names that the code
// page cannot hold, names with characters that Windows forbids, and names
// whose full path does not fit the room. Each is checked once, by its
// short name, and the report line names it so.
#include "tests/support/library_test.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The code-page form of a name of characters below 0x100, in code page 1252.
std::string Narrow(const std::wstring &name)
{
    std::string narrow;
    for (wchar_t c : name)
        narrow += static_cast<char>(c);
    return narrow;
}

struct ListedEntry
{
    std::wstring name;
    std::string shortName;   // plain ASCII; empty when there is none
};

// dir's entries as the wide listing yields them, in order, dot names
// included.
std::vector<ListedEntry> WideListing(const std::wstring &dir)
{
    std::vector<ListedEntry> entries;
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW((dir + L"\\*").c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE)
        return entries;
    do
        entries.push_back({entry.cFileName, Narrow(entry.cAlternateFileName)});
    while (FindNextFileW(listing, &entry));
    FindClose(listing);
    return entries;
}

// An ASCII name of exactly length characters, distinct for each length.
std::string LongName(size_t length)
{
    std::string name = "n" + std::to_string(length) + "-";
    return name + std::string(length - name.size(), 'n');
}

std::vector<std::string> Sorted(std::vector<std::string> paths)
{
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The status text that one report line per checked path gives, in the
// order of the checks, when every file is infected with "Any".
std::string StatusForChecks(const std::vector<std::string> &paths)
{
    std::string status = kVersionLine;
    for (const std::string &path : paths)
        status += "\n" + path.substr(path.rfind('\\') + 1) + "  ***Infects***  Any";
    return status;
}

} // namespace

class ShortNameTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        if (GetACP() != 1252)
            GTEST_SKIP() << "needs the ANSI code page 1252, not " << GetACP();
        TestEngine_SetVerdict(nullptr, ENGINE_E_INFECTED, "Any", S_OK);
    }
};

// A folder mixing names: those that the ordinary path reaches keep it byte
// for byte; the others are checked by their short names. Every file is
// checked once, and nothing else.
TEST_F(ShortNameTest, EachFileOfAMixedFolderIsCheckedOnce)
{
    ScratchDir dir;
    // The longest name whose full path fits the room, from this folder's
    // own length; the names of 250 to 255 characters do not fit.
    size_t fits = 256 - dir.Path().size() - 1;
    ASSERT_LT(fits, 250u);
    struct
    {
        std::wstring name;
        bool byShortName;
    } cases[] = {
        {L"plain.com", false},
        {L"caf\u00E9.com", false},                         // 1252 holds the é
        {L"\u0412\u0438\u0440\u0443\u0441.com", true},     // Вирус.com
        {L"m\u0430lware.com", true},                       // a Cyrillic а
        {L"\u6F22\u5B57.exe", true},
        {L"\U0001F600 smile.txt", true},                   // a surrogate pair
        {L"x\u0430", true},                                // no extension
        {Widen(LongName(fits)), false},
        {Widen(LongName(fits + 1)), true},
        {Widen(LongName(250)), true},
        {Widen(LongName(253)), true},
        {Widen(LongName(255)), true},
    };
    std::vector<std::string> expected;
    for (const auto &c : cases)
    {
        dir.AddWideFile(c.name);
        std::string shortName = dir.ShortName(c.name);
        if (c.byShortName)
        {
            ASSERT_FALSE(shortName.empty()) << Narrow(c.name);
        }
        expected.push_back(dir / (c.byShortName ? shortName : Narrow(c.name)));
    }
    // A folder of a name that the code page cannot hold is neither checked
    // nor entered.
    std::wstring folder = L"\u041F\u0430\u043F\u043A\u0430";   // Папка
    ASSERT_TRUE(CreateDirectoryW(dir.WidePath(folder).c_str(), nullptr));
    dir.AddWideFile(folder + L"\\inner.com");

    EXPECT_EQ(Scan(dir.Path()), 1);

    std::vector<std::string> scanned = ScannedPaths();
    EXPECT_EQ(Sorted(scanned), Sorted(expected));
    EXPECT_EQ(Status(), StatusForChecks(scanned));
}

// Names that Windows forbids, made from the Linux side by the fixture
// tests/support/make-forbidden-names.
TEST_F(ShortNameTest, NamesThatWindowsForbids)
{
    const char *folder = std::getenv("MORL_FORBIDDEN_NAMES_DIR");
    ASSERT_NE(folder, nullptr) << "MORL_FORBIDDEN_NAMES_DIR names the fixture's folder";
    const std::string dir = folder;
    enum Reach { kOwnName, kShortName, kNone };
    const struct
    {
        std::string name;
        Reach reach;
    } cases[] = {
        {"plain.com", kOwnName},
        {"c:o.com", kOwnName},    // Wine opens it by its own name
        {"a*b.com", kShortName},
        {"q?x.com", kShortName},
        {"p|x.com", kShortName},
        {"lt<x.com", kShortName},
        {"g>t.com", kShortName},
        {"d\"q.com", kShortName},
        {"dot.", kShortName},
        {"dot.com.", kShortName},
        {"sp ", kShortName},
        {"b\\s.com", kNone},      // its short name holds the backslash too
        {"l\nf.com", kNone},      // no short name
    };

    // The short names, as the wide listing gives them.
    std::vector<ListedEntry> listed = WideListing(Widen(dir));
    ASSERT_EQ(listed.size(), 2 + sizeof cases / sizeof cases[0]);
    std::vector<std::string> expected;
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        auto entry = std::find_if(listed.begin(), listed.end(), [&](const ListedEntry &e) {
            return e.name == Widen(c.name);
        });
        ASSERT_NE(entry, listed.end());
        if (c.reach == kOwnName)
        {
            expected.push_back(dir + "\\" + c.name);
        }
        else if (c.reach == kShortName)
        {
            ASSERT_FALSE(entry->shortName.empty());
            expected.push_back(dir + "\\" + entry->shortName);
        }
        else
        {
            // Why no path reaches it: no short name, or one that holds a
            // backslash as well.
            const std::string &shortName = entry->shortName;
            EXPECT_TRUE(shortName.empty() || shortName.find('\\') != std::string::npos)
                << shortName;
        }
    }

    EXPECT_EQ(Scan(dir), 1);

    std::vector<std::string> scanned = ScannedPaths();
    EXPECT_EQ(Sorted(scanned), Sorted(expected));
    EXPECT_EQ(Status(), StatusForChecks(scanned));
}

// A file removed after the listing named it fails the test by its own name
// and by its short name: it is checked by neither.
TEST_F(ShortNameTest, AFileRemovedBeforeItsTestIsCheckedByNeitherName)
{
    ScratchDir dir;
    const std::wstring cyrillic = L"\u0412\u0438\u0440\u0443\u0441.com";
    const std::wstring longName = Widen(LongName(255));
    dir.AddFile("a");
    dir.AddFile("b");
    dir.AddWideFile(cyrillic);
    dir.AddWideFile(longName);
    std::vector<ListedEntry> order = WideListing(Widen(dir.Path()));
    auto position = [&](const std::wstring &name) {
        return std::find_if(order.begin(), order.end(),
                            [&](const ListedEntry &e) { return e.name == name; }) -
               order.begin();
    };
    ASSERT_LT(std::max(position(L"a"), position(L"b")),
              std::min(position(cyrillic), position(longName)))
        << "the files that remove the others must be listed first";
    TestEngine_RemoveOnScan("a", (dir / dir.ShortName(cyrillic)).c_str());
    TestEngine_RemoveOnScan("b", (dir / dir.ShortName(longName)).c_str());

    EXPECT_EQ(Scan(dir.Path()), 1);
    EXPECT_EQ(ScannedPaths(), (std::vector<std::string>{dir / "a", dir / "b"}));
}

// Wine computes short names rather than storing them, so a file may be
// named exactly like another file's short name; that name then opens the
// file that holds it. The walk checks that file once, by its own name, and
// not a second time for the other, which no path of the code page reaches.
TEST_F(ShortNameTest, AFileNamedLikeAnothersShortNameIsCheckedOnce)
{
    ScratchDir dir;
    const std::wstring cyrillic = L"\u0412\u0438\u0440\u0443\u0441.com";
    dir.AddWideFile(cyrillic);
    const std::string shortName = dir.ShortName(cyrillic);
    ASSERT_FALSE(shortName.empty());
    ASSERT_TRUE(DeleteFileW(dir.WidePath(cyrillic).c_str()));
    dir.AddFile(shortName);
    dir.AddWideFile(cyrillic);
    ASSERT_EQ(dir.ShortName(cyrillic), shortName);

    EXPECT_EQ(Scan(dir.Path()), 1);
    EXPECT_EQ(ScannedPaths(), std::vector<std::string>{dir / shortName});
}

// A folder whose text leaves no room for its entries' paths, or for its
// search pattern, is reached by its short path; a name that a plain path
// takes for a device by the \\?\ form. Every file is checked once, by a
// path that opens it.
TEST_F(ShortNameTest, AFolderNearThePathLimitIsReachedByItsShortPath)
{
    ScratchDir dir;
    for (size_t length : {248u, 252u, 254u, 256u, 258u})
    {
        SCOPED_TRACE(length);
        ASSERT_LT(dir.Path().size() + 2, length);
        std::wstring folder(length - dir.Path().size() - 1, L'f');
        folder[0] = static_cast<wchar_t>(L'0' + length % 10);
        ASSERT_TRUE(CreateDirectoryW(dir.WidePath(folder).c_str(), nullptr));
        dir.AddWideFile(folder + L"\\eicar.com");
        dir.AddWideFile(folder + L"\\nul.txt");
        size_t before = ScannedPaths().size();

        EXPECT_EQ(Scan(dir / Narrow(folder)), 1);

        std::vector<std::string> scanned = ScannedPaths();
        scanned.erase(scanned.begin(), scanned.begin() + static_cast<std::ptrdiff_t>(before));
        ASSERT_EQ(scanned.size(), 2u);
        for (const std::string &path : scanned)
        {
            EXPECT_LE(path.size(), 256u) << path;
            UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
            EXPECT_TRUE(file && GetFileType(file.Get()) == FILE_TYPE_DISK) << path;
        }
    }
}
