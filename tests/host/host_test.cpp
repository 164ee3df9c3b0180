// morlscan's readers and writers of text, linked in: the status text as
// it shows it, the folder lists of --list, the JSON of --json, and the
// command line.
#include "host/arguments.h"
#include "host/folder_list.h"
#include "host/json.h"
#include "host/report.h"

#include <gtest/gtest.h>

namespace {

// Six lines of input give a first line and four reports. A line that has the ***Infects*** mark
// opens a report, and "second part", which has none, is joined to the report before it with the
// line feed kept.
TEST(StatusTextTest, ReportsOfEachKind)
{
    StatusReport report = ParseStatusText(
        "MORL 1.0.1, AVI: 1a\n"
        "eicar.com  ***Infects***  EICAR-Test-File\n"
        "odd.txt  ***Infects***  MORL.NotChecked: cannot open the file (access denied)\n"
        "lf.bin  ***Infects***  first part\n"
        "second part\n"
        "near.bin  ***Infects***  MORL.NotChecked:no blank\n");
    EXPECT_EQ(report.firstLine, "MORL 1.0.1, AVI: 1a");
    // ASSERT rather than EXPECT, because the indexes 0 to 3 below would run past the end of a
    // shorter vector.
    ASSERT_EQ(report.files.size(), 4u);
    EXPECT_EQ(report.files[0].name, "eicar.com");
    EXPECT_FALSE(report.files[0].notChecked);
    EXPECT_EQ(report.files[0].infection, "EICAR-Test-File");
    EXPECT_TRUE(report.files[1].notChecked);
    // The MORL.NotChecked prefix and its blank are cut off, which leaves just the reason; the flag
    // carries the rest.
    EXPECT_EQ(report.files[1].infection, "cannot open the file (access denied)");
    // A name that held a line feed continues on the next line.
    EXPECT_EQ(report.files[2].infection, "first part\nsecond part");
    // Only the exact prefix, blank included, marks a file not checked.
    EXPECT_FALSE(report.files[3].notChecked);
    EXPECT_EQ(report.files[3].infection, "MORL.NotChecked:no blank");
}

// A text with no line feed is all first line, so an error message is kept whole and the list of
// files stays empty.
TEST(StatusTextTest, FailedStartUpHasNoReports)
{
    StatusReport report = ParseStatusText("Error: Cannot initialize MORL kernel");
    EXPECT_EQ(report.firstLine, "Error: Cannot initialize MORL kernel");
    EXPECT_TRUE(report.files.empty());
}

TEST(StatusTextTest, PrintableHidesControlCharacters)
{
    EXPECT_EQ(Printable(L"a\nb\x1b[2Jc\x7f\x9b\u00e9"), L"a?b?[2Jc??\u00e9");
}

TEST(FolderListTest, Separators)
{
    struct Case
    {
        const char *what;
        std::string bytes;
        std::vector<std::wstring> entries;
    };
    // One NUL anywhere in the bytes makes NUL the separator, and line feeds and CRs then belong to
    // the names. That case gives its length, 9, because a std::string built from the bare literal
    // would end at the first NUL. In the last but one case 0xE9 followed by a line feed is no
    // complete UTF-8 sequence.
    const Case cases[] = {
        {"lines, CR LF, blank lines", "C:\\a\r\n\nC:\\b\n", {L"C:\\a", L"C:\\b"}},
        {"no closing line feed", "C:\\a", {L"C:\\a"}},
        {"NUL-separated keeps line feeds and CRs", std::string("/x\ny\0/z\r\0", 9),
         {L"/x\ny", L"/z\r"}},
        {"byte order mark", "\xEF\xBB\xBF/\xD0\x92\n", {L"/\u0412"}},
        {"not UTF-8: the ANSI code page", "/caf\xE9\n", {L"/caf\u00e9"}},
        {"empty", "", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SplitFolderList(c.bytes), c.entries) << c.what;
}

TEST(JsonTest, Escapes)
{
    EXPECT_EQ(JsonString(L"a\"b\\c\nd\x01\u0412"), "\"a\\\"b\\\\c\\nd\\u0001\xD0\x92\"");
    EXPECT_EQ(JsonObject({{"folder", L"C:\\x"}, {"verdict", L"failed"}}),
              "{\"folder\": \"C:\\\\x\", \"verdict\": \"failed\"}");
}

// Each switch and option in its forms, a missing value, an unknown option,
// the end of the options, and the combinations that make no run.
TEST(ArgumentsTest, EveryOptionAndEveryRefusal)
{
    struct Case
    {
        std::vector<std::wstring> words;
        std::wstring error;   // empty: accepted
    };
    // The first case must stay first: it is parsed again by index below. Help is accepted without
    // a folder and even with --raw and --json together, a pair that is refused when there is a
    // folder to scan.
    const Case cases[] = {
        {{L"-r", L"-q", L"--follow-links", L"--json", L"--library", L"x.dll", L"--done", L"d",
          L"--unix", L"/u", L"--list", L"l", L"--pairs", L"p", L"--", L"-f"}, L""},
        {{L"--recursive", L"--quiet", L"--raw", L"f"}, L""},
        {{L"-h"}, L""},
        {{L"--help", L"--raw", L"--json"}, L""},
        {{L"--version"}, L""},
        {{L"--version", L"f"}, L"--version takes no folder"},
        {{L"--raw", L"--json", L"f"}, L"--raw and --json exclude each other"},
        {{L"-r"}, L"no folder to scan"},
        {{L"f", L"--library"}, L"--library needs a path"},
        {{L"f", L"--list"}, L"--list needs a file, or - for standard input"},
        {{L"f", L"--unix"}, L"--unix needs the Unix folder that relative paths start from"},
        {{L"f", L"-x"}, L"unknown option -x"},
    };
    for (const Case &c : cases)
    {
        Arguments args;
        std::wstring error;
        // An empty expected error doubles as the expected return value true. The message reads
        // words[0], so a case needs at least one word.
        EXPECT_EQ(ParseArguments(c.words, args, error), c.error.empty()) << c.words[0];
        EXPECT_EQ(error, c.error);
    }

    Arguments args;
    std::wstring error;
    ASSERT_TRUE(ParseArguments(cases[0].words, args, error));
    EXPECT_TRUE(args.recursive && args.quiet && args.followLinks && args.json && args.unixPaths);
    EXPECT_FALSE(args.help || args.version || args.raw);
    EXPECT_EQ(args.library, L"x.dll");
    EXPECT_EQ(args.doneFile, L"d");
    EXPECT_EQ(args.unixCwd, L"/u");
    ASSERT_EQ(args.lists.size(), 2u);
    // --list and --pairs fill the same vector in command line order, and the pairs flag tells them
    // apart.
    EXPECT_FALSE(args.lists[0].pairs);
    EXPECT_TRUE(args.lists[1].pairs);
    // After "--" even a word with a leading dash is a folder.
    EXPECT_EQ(args.folders, std::vector<std::wstring>{L"-f"});
}

} // namespace
