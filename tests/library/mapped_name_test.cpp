// Names that the ANSI code page maps by best fit onto other names: onto a
// neighbour's name or short name, onto a device's, onto a path into a
// subfolder or out of the folder, onto the folder's own dot entries. Each plain file of the folder is checked
// exactly once, by a path that opens that very file, and no file outside
// the folder is checked. Files are told apart by their file indexes, not
// by the texts of their paths. The folders are made by the fixture
// tests/support/make-mapped-names. The clamd engine's folder cursor,
// started after the first checked path, names the others as the walk
// checked them, so that what it sends ahead is what will be asked for.
#include "engines/clamd/folder_cursor.h"
#include "tests/support/library_test.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <tuple>

namespace {

struct FileId
{
    DWORD volume, high, low;
    bool operator<(const FileId &other) const
    {
        return std::tie(volume, high, low) < std::tie(other.volume, other.high, other.low);
    }
};

// The identity of the file that an open handle names; false when the
// handle is not valid.
bool IdOf(HANDLE file, FileId &id)
{
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return known;
}

bool IdOfWidePath(const std::wstring &path, FileId &id)
{
    return IdOf(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                id);
}

// Opened as an engine opens the path that it is given.
bool IdOfAnsiPath(const std::string &path, FileId &id)
{
    return IdOf(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                id);
}

std::string Utf8(const std::wstring &text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &utf8[0], size, nullptr, nullptr);
    return utf8;
}

// The folder's path in the ANSI code page, from its short path, which
// holds no character that the code page would map: the fixture means the
// same wherever the build tree lies. Empty when the code page cannot hold
// even that.
std::string AnsiShortPath(const std::wstring &path)
{
    wchar_t shortPath[MAX_PATH];
    DWORD length = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    char ansi[MAX_PATH * 2];
    BOOL lossy = FALSE;
    int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, shortPath, -1, ansi, sizeof ansi,
                                   nullptr, &lossy);
    return size > 0 && !lossy ? std::string(ansi) : std::string();
}

struct MappedCase
{
    const char *folder;
    // Under this code page the ANSI listing gives each of these names to
    // an entry that has a short name, that is, to a mapped one.
    UINT codePage;
    std::vector<std::string> listedAs;
};

void PrintTo(const MappedCase &c, std::ostream *os)
{
    *os << c.folder;
}

const MappedCase kMappedCases[] = {
    {"twin", 1252, {"Virus.com", "_IRU~5A4.COM"}},   // Ｖirus.com, ＿IRU~5A4.COM
    {"alike", 1252, {"virus.com", "Virus.com.", "CON", "NUL.txt"}},
    {"into", 1252, {"a\\b.com", "a/b.com"}},         // fullwidth \ and /, and a\b.com
    {"out", 1252, {"..\\out.com"}},                  // ..＼out.com, and ..\out.com
    {"yen", 932, {"a\\b.com", "..\\out.com"}},       // a¥b.com, ..¥out.com
    {"dots", 1252, {".", ".."}},                     // fullwidth full stops
};

} // namespace

class MappedNameTest : public LibraryTest, public ::testing::WithParamInterface<MappedCase>
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // Run under a Japanese locale, the code page must be 932.
        if (std::getenv("MORL_EXPECT_ACP_932"))
        {
            ASSERT_EQ(GetACP(), 932u);
        }
    }
};

TEST_P(MappedNameTest, EachFileIsCheckedOnceByAPathThatOpensIt)
{
    const MappedCase &c = GetParam();
    const wchar_t *fixture = _wgetenv(L"MORL_MAPPED_NAMES_DIR");
    ASSERT_NE(fixture, nullptr) << "MORL_MAPPED_NAMES_DIR names the fixture's folder";
    const std::wstring folder = std::wstring(fixture) + L"\\" + Widen(c.folder);
    const std::string dir = AnsiShortPath(folder);
    ASSERT_FALSE(dir.empty()) << Utf8(folder) << " has no path in code page " << GetACP();

    if (GetACP() == c.codePage)
    {
        std::vector<std::string> mapped;
        WIN32_FIND_DATAA entry;
        HANDLE listing = FindFirstFileA((dir + "\\*").c_str(), &entry);
        ASSERT_NE(listing, INVALID_HANDLE_VALUE);
        do
            if (entry.cAlternateFileName[0] != '\0')
                mapped.push_back(entry.cFileName);
        while (FindNextFileA(listing, &entry));
        FindClose(listing);
        for (const std::string &name : c.listedAs)
            EXPECT_NE(std::find(mapped.begin(), mapped.end(), name), mapped.end())
                << "no mapped entry is listed as " << name;
    }

    // The folder's plain files by their real names, through the wide calls.
    std::map<FileId, std::string> files;
    WIN32_FIND_DATAW entry;
    const std::wstring wideFolder = L"\\\\?\\" + folder;
    HANDLE listing = FindFirstFileW((wideFolder + L"\\*").c_str(), &entry);
    ASSERT_NE(listing, INVALID_HANDLE_VALUE);
    do
    {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        FileId id;
        if (IdOfWidePath(wideFolder + L"\\" + entry.cFileName, id))
            files[id] = Utf8(entry.cFileName);
        else
            ADD_FAILURE() << "cannot open " << Utf8(entry.cFileName);
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
    std::vector<std::string> expected;
    for (const auto &file : files)
        expected.push_back(file.second);

    EXPECT_EQ(Scan(dir), 0);

    // What each checked path opens: a file of the folder by its real name,
    // or something else, shown by the path.
    std::vector<std::string> checked;
    for (const std::string &path : ScannedPaths())
    {
        FileId id;
        auto file = IdOfAnsiPath(path, id) ? files.find(id) : files.end();
        checked.push_back(file != files.end() ? file->second : "not of the folder: " + path);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(checked.begin(), checked.end());
    EXPECT_EQ(checked, expected);
}

TEST_P(MappedNameTest, TheClamdEnginesCursorNamesTheFilesAsTheWalkChecksThem)
{
    const wchar_t *fixture = _wgetenv(L"MORL_MAPPED_NAMES_DIR");
    ASSERT_NE(fixture, nullptr) << "MORL_MAPPED_NAMES_DIR names the fixture's folder";
    const std::string dir = AnsiShortPath(std::wstring(fixture) + L"\\" + Widen(GetParam().folder));
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(Scan(dir), 0);
    const std::vector<std::string> checked = ScannedPaths();
    ASSERT_FALSE(checked.empty());

    FolderCursor cursor;
    ASSERT_TRUE(cursor.StartAfter(checked[0]));
    std::vector<std::string> named{checked[0]};
    for (FolderEntry entry; cursor.Next(entry);)
        named.push_back(entry.path);
    EXPECT_EQ(named, checked);
}

INSTANTIATE_TEST_SUITE_P(Folders, MappedNameTest, ::testing::ValuesIn(kMappedCases),
                         [](const auto &info) { return std::string(info.param.folder); });
