// The reference engine's parts: its streaming matcher and its signature
// file parser.
#include "engines/reference/pattern_matcher.h"
#include "engines/reference/segment_scan.h"
#include "engines/reference/signatures.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <vector>

namespace {

// Feeds text in pieces of the given size; the index found, or -1.
int Find(const PatternMatcher &matcher, const std::string &text, size_t piece)
{
    PatternMatcher::Cursor cursor;
    for (size_t i = 0; i < text.size(); i += piece)
    {
        size_t size = std::min(piece, text.size() - i);
        int found = matcher.Feed(cursor, reinterpret_cast<const uint8_t *>(text.data() + i), size);
        if (found >= 0)
            return found;
    }
    return -1;
}

// Feeds text in pieces of random sizes, small and large.
int FindInRandomPieces(const PatternMatcher &matcher, const std::string &text, std::mt19937 &rng)
{
    PatternMatcher::Cursor cursor;
    for (size_t i = 0; i < text.size();)
    {
        size_t size = std::min<size_t>(text.size() - i, 1 + rng() % (rng() % 2 ? 3 : 300));
        int found = matcher.Feed(cursor, reinterpret_cast<const uint8_t *>(text.data() + i), size);
        if (found >= 0)
            return found;
        i += size;
    }
    return -1;
}

// The plain definition: the pattern ending first; of those ending at one
// byte the longest; of equal ones the first.
int FindByHand(const std::vector<std::string> &patterns, const std::string &text)
{
    for (size_t end = 1; end <= text.size(); ++end)
    {
        int best = -1;
        for (size_t p = 0; p < patterns.size(); ++p)
        {
            const std::string &pattern = patterns[p];
            if (pattern.empty() || pattern.size() > end ||
                text.compare(end - pattern.size(), pattern.size(), pattern) != 0)
                continue;
            if (best < 0 || pattern.size() > patterns[best].size())
                best = static_cast<int>(p);
        }
        if (best >= 0)
            return best;
    }
    return -1;
}

} // namespace

TEST(PatternMatcherTest, FindsThePatternThatEndsFirstHoweverTheStreamIsCut)
{
    PatternMatcher matcher({"he", "she", "his", "hers", "aab", std::string("\0\xFF", 2)});
    struct
    {
        std::string text;
        int found;
    } cases[] = {
        {"ushers", 1},                         // "she" ends before "hers"
        {"xhxisx", -1},
        {"aaab", 4},                           // needs the failure links
        {"ahis", 2},
        {std::string("ab\0\xFF", 4), 5},       // any byte, zero included
        {"", -1},
    };
    for (const auto &c : cases)
        for (size_t piece : {1u, 2u, 3u, 64u})
            EXPECT_EQ(Find(matcher, c.text, piece), c.found) << c.text << " in pieces of " << piece;
}

// Patterns of 8 bytes and more, where most of the stream is skipped in
// strides and only blocks that a pattern could hold are looked at.
TEST(PatternMatcherTest, LongPatternsAreFoundWhereverTheyStartAndHoweverTheStreamIsCut)
{
    const std::string zeros(9, '\0');
    const std::string ones(12, '\xFF');
    PatternMatcher matcher({
        "ABCDEFGHIJ",               // 0
        "ABCDEFGHIJKLMNOP",         // 1: the first with more after it
        "FGHIJKLMNOPQRSTU",         // 2: overlaps the end of 1
        "xxABCDEFGHIJ",             // 3: ends where 0 does, and longer
        zeros,                      // 4
        ones,                       // 5
        "ABCDEFGHIJ",               // 6: the same as 0
        std::string(1024, 'q'),     // 7: the longest allowed
    });
    const std::string noise = "the quick brown fox jumps over the lazy dog 0123456789";
    struct
    {
        std::string text;
        int found;
    } cases[] = {
        {noise + "ABCDEFGHI" + noise, -1},                  // one byte short
        {noise + "ABCDEFGHIJ", 0},                          // at the very end
        {"ABCDEFGHIJ" + noise, 0},                          // at the very start
        {"ABCDEFGHIJKLMNOP", 0},                            // 0 ends first
        {"ABCDEFGHIxABCDEFGHIJKLMNOP", 0},
        {noise + "xxABCDEFGHIJ" + noise, 3},                // the longest ending there
        {"ABCDEFGHIABCDEFGHIJ", 0},                         // a false start just before
        {"AAAAAAAAAAAAAAAAAAAAAAAAABCDEFGHIJ", 0},
        {noise + std::string(8, '\0') + "x" + zeros, 4},    // zero bytes
        {noise + std::string(11, '\xFF') + noise + ones, 5},
        {std::string(1023, 'q') + "x" + std::string(1024, 'q'), 7},
        {std::string(1023, 'q'), -1},
        {noise + noise + noise, -1},
    };
    for (const auto &c : cases)
        for (size_t piece : {1u, 2u, 5u, 13u, 64u, 100000u})
            EXPECT_EQ(Find(matcher, c.text, piece), c.found)
                << c.text.substr(0, 60) << " in pieces of " << piece;
}

// Random patterns over a small alphabet, so that partial matches, overlaps,
// prefixes and suffixes of one another abound, against the plain
// definition; short and long patterns, random cuts.
TEST(PatternMatcherTest, AgreesWithThePlainDefinitionOnRandomCases)
{
    std::mt19937 rng(12);
    int found = 0;
    for (int round = 0; round < 20000; ++round)
    {
        int letters = 2 + rng() % 3;
        size_t shortest = rng() % 2 ? PatternMatcher::kMinFilteredLength : 1;
        std::vector<std::string> patterns(1 + rng() % 6);
        for (std::string &pattern : patterns)
            for (size_t length = shortest + rng() % 12; pattern.size() < length;)
                pattern += static_cast<char>('\xFE' + rng() % letters);   // 0xFE, 0xFF, 0x00...
        std::string text;
        for (size_t length = rng() % 300; text.size() < length;)
            text += static_cast<char>('\xFE' + rng() % letters);
        if (rng() % 2)
            text.insert(rng() % (text.size() + 1), patterns[rng() % patterns.size()]);
        PatternMatcher matcher(patterns);
        int expected = FindByHand(patterns, text);
        found += expected >= 0;
        ASSERT_EQ(FindInRandomPieces(matcher, text, rng), expected) << "round " << round;
    }
    EXPECT_GT(found, 10000);
}

// Patterns long enough for the widest windows, cut from a text of a few
// letters with runs of one byte, so that windows, the candidates' words
// and their first bytes agree with the text in part and by chance; planted
// across the cuts of the pieces, against the plain definition.
TEST(PatternMatcherTest, AgreesWithThePlainDefinitionWithWideWindows)
{
    std::mt19937 rng(23);
    auto text = [&rng](size_t length) {
        std::string made;
        while (made.size() < length)
        {
            char letter = static_cast<char>(rng() % 3);
            made.append(rng() % 4 ? 1 : 1 + rng() % 40, letter);
        }
        made.resize(length);
        return made;
    };
    int found = 0;
    for (int round = 0; round < 3000; ++round)
    {
        std::vector<std::string> patterns(1 + rng() % 8);
        for (std::string &pattern : patterns)
            pattern = text(16 + rng() % (round % 3 ? 60 : 300));
        std::string haystack = text(rng() % 3000);
        if (rng() % 2)
            haystack.insert(rng() % (haystack.size() + 1), patterns[rng() % patterns.size()]);
        PatternMatcher matcher(patterns);
        int expected = FindByHand(patterns, haystack);
        found += expected >= 0;
        ASSERT_EQ(FindInRandomPieces(matcher, haystack, rng), expected) << "round " << round;
        ASSERT_EQ(Find(matcher, haystack, 1 + rng() % 200), expected) << "round " << round;
    }
    EXPECT_GT(found, 1000);
}

// A run of one byte against a pattern of that byte and one other, the case
// where a walk that began afresh at each block would read the run again and
// again: found where it ends, however the run is cut, as the plain
// automaton finds it.
TEST(PatternMatcherTest, FindsTheEndOfALongRunOfOneByte)
{
    const std::string pattern = std::string(1023, 'a') + "b";
    PatternMatcher skipping({"some other pattern", pattern});
    PatternMatcher everyByte({"some other pattern", pattern}, PatternMatcher::Walk::kEveryByte);
    struct
    {
        std::string text;
        int found;
    } cases[] = {
        {std::string(300000, 'a') + "b", 1},
        {std::string(300000, 'a'), -1},
        {std::string(1022, 'a') + "b" + std::string(2000, 'a'), -1},
        {"b" + std::string(1023, 'a') + "b", 1},
        // Another pattern just past the run, among the bytes that the walk
        // on from the run passes without looking up their blocks.
        {std::string(5000, 'a') + "some other pattern" + std::string(3000, 'a'), 0},
    };
    for (const auto &c : cases)
        for (size_t piece : {1u, 1000u, 4096u, 262144u})
        {
            EXPECT_EQ(Find(skipping, c.text, piece), c.found) << c.text.size() << ", " << piece;
            EXPECT_EQ(Find(everyByte, c.text, piece), c.found) << c.text.size() << ", " << piece;
        }
}

// Patterns of zeros but for one byte in the middle, in long runs of zeros:
// their blocks of zeros have that byte near them, so the tables refuse
// every block of the run, and a block refused once is refused again
// without them only while the bytes around it stay the same; the one byte
// that differs is never passed over, wherever it lies against the strides
// and the pieces.
TEST(PatternMatcherTest, FindsPatternsOfZerosInLongRunsOfZeros)
{
    const std::string zeros(16, '\0');
    std::vector<std::string> patterns;
    for (size_t at : {7u, 8u, 12u})
    {
        std::string pattern(at == 12 ? 24 : 16, '\0');
        pattern[at] = 'Z';
        patterns.push_back(pattern);
    }
    PatternMatcher matcher(patterns);
    for (size_t p = 0; p < patterns.size(); ++p)
        for (size_t before = 0; before < 4120; before += before == 20 ? 3980 : 1)
        {
            const std::string text = std::string(before, '\0') + patterns[p] + zeros + zeros;
            const int expected = FindByHand(patterns, text);
            ASSERT_GE(expected, 0);
            for (size_t piece : {1000u, 4096u, 262144u})
                EXPECT_EQ(Find(matcher, text, piece), expected)
                    << "pattern " << p << " after " << before << " zeros, pieces of " << piece;
        }
    const std::string acrossPieces = std::string(262140, '\0') + patterns[2] + zeros;
    EXPECT_EQ(Find(matcher, acrossPieces, 262144), FindByHand(patterns, acrossPieces));
    EXPECT_EQ(Find(matcher, std::string(300000, '\0'), 262144), -1);
}

// A file of its own in the temporary folder, removed at the end.
class ScratchFile
{
public:
    explicit ScratchFile(const std::string &content)
    {
        char folder[MAX_PATH];
        GetTempPathA(sizeof folder, folder);
        GetTempFileNameA(folder, "seg", 0, path_);
        HANDLE file = CreateFileA(path_, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(file);
        handle_ = CreateFileA(path_, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    }
    ~ScratchFile()
    {
        CloseHandle(handle_);
        DeleteFileA(path_);
    }
    HANDLE Handle() const { return handle_; }

private:
    char path_[MAX_PATH] = {};
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Segments on threads give what one pass gives: matches across the
// boundaries of segments and of pieces, a later segment's match that ends
// first, two ending at one byte on either side of a boundary. One set of
// threads serves every round, as a scanner's serves every file, with as
// many threads as segments or fewer (the threads take the segments in
// turn) or none.
TEST(SegmentScanTest, ReportsWhatOnePassReports)
{
    SegmentWorkers workers;
    std::mt19937 rng(5);
    const size_t size = 96 * 1024;
    for (int round = 0; round < 40; ++round)
    {
        std::vector<std::string> patterns;
        const size_t shortest = round % 4 == 3 ? 1 : PatternMatcher::kMinFilteredLength;
        for (size_t count = 1 + rng() % 4; patterns.size() < count;)
        {
            std::string pattern;
            for (size_t length = shortest + rng() % (round % 2 ? 20 : 1500); pattern.size() < length;)
                pattern += static_cast<char>('a' + rng() % 3);
            patterns.push_back(pattern);
        }
        if (round % 5 == 0)   // ends where patterns[0] does, and longer
            patterns.push_back("zz" + patterns[0]);
        std::string text;
        while (text.size() < size)
            text += static_cast<char>('d' + rng() % 20);
        const unsigned segments = 2 + rng() % 7;
        // Near a boundary of the segments, or anywhere.
        for (int plant = 0; plant < 2; ++plant)
        {
            const std::string &pattern = patterns[rng() % patterns.size()];
            const size_t boundary =
                static_cast<size_t>(SegmentBegin(size, 1 + rng() % (segments - 1), segments));
            // Starting just before the boundary, or ending just after it.
            const size_t before[] = {1, 2, pattern.size() - 1, pattern.size(), rng() % size};
            size_t at = boundary - std::min(boundary, before[rng() % 5]);
            text.replace(std::min(at, size - pattern.size()), pattern.size(), pattern);
        }
        text.resize(size);
        PatternMatcher matcher(patterns);
        const int expected = FindByHand(patterns, text);
        ScratchFile file(text);
        for (unsigned count : {1u, segments})
            for (DWORD piece : {4096u, 65536u})
            {
                SegmentScanResult result = ScanInSegments(matcher, file.Handle(), size, count, piece);
                EXPECT_EQ(result.pattern, expected)
                    << "round " << round << ", " << count << " segments, pieces of " << piece;
                EXPECT_EQ(result.error, S_OK);
            }
        for (unsigned helpers : {segments - 1, 1u, 0u})
        {
            const DWORD piece = helpers ? 65536u : 4096u;
            SegmentScanResult result =
                workers.Scan(matcher, file.Handle(), size, segments, piece, helpers);
            EXPECT_EQ(result.pattern, expected) << "round " << round << ", " << segments
                                                << " segments on " << helpers << " threads";
            EXPECT_EQ(result.error, S_OK);
        }
    }
}

TEST(SignatureFileTest, ParsesHeaderAndSignatures)
{
    SignatureParseResult parsed = ParseSignatures("# comment\r\n\r\n  MORL-SIGNATURES -12 q\r\n"
                                                  "One 41 42 4a4B\n"
                                                  "\t# indented comment\n"
                                                  "Two 00\n");
    ASSERT_TRUE(parsed.ok) << parsed.message;
    EXPECT_EQ(parsed.set.definitionsNumber, -12);
    EXPECT_EQ(parsed.set.definitionsLetter, 'q');
    ASSERT_EQ(parsed.set.signatures.size(), 2u);
    EXPECT_EQ(parsed.set.signatures[0].name, "One");
    EXPECT_EQ(parsed.set.signatures[0].pattern, "ABJK");
    EXPECT_EQ(parsed.set.signatures[1].pattern, std::string(1, '\0'));
}

// What an editor or a person adds to a file that is otherwise good.
TEST(SignatureFileTest, AcceptsByteOrderMarkAndTrailingComments)
{
    struct
    {
        const char *what;
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {"byte order mark", "\xEF\xBB\xBFMORL-SIGNATURES 3 c\nOne 41\n", {"One"}},
        {"byte order mark, then a comment", "\xEF\xBB\xBF# first\r\nMORL-SIGNATURES 3 c\r\n", {}},
        {"comment after a signature", "MORL-SIGNATURES 3 c\nOne 41 42 # two bytes\nTwo 43\t#x\n",
         {"One", "Two"}},
        {"comment after the header", "MORL-SIGNATURES 3 c # shipped\nOne 41\n", {"One"}},
        {"'#' inside a name", "MORL-SIGNATURES 3 c\nOne#1 41\n", {"One#1"}},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        SignatureParseResult parsed = ParseSignatures(c.text);
        ASSERT_TRUE(parsed.ok) << parsed.message;
        EXPECT_EQ(parsed.set.definitionsNumber, 3);
        EXPECT_EQ(parsed.set.definitionsLetter, 'c');
        std::vector<std::string> names;
        for (const Signature &signature : parsed.set.signatures)
            names.push_back(signature.name);
        EXPECT_EQ(names, c.names);
    }
    EXPECT_EQ(ParseSignatures("MORL-SIGNATURES 1\nOne 41 42 # two\n").set.signatures[0].pattern,
              "AB");
}

// The edges of the header's number and letter, and what a comment may hold.
TEST(SignatureFileTest, AcceptsTheWholeRangeOfTheHeader)
{
    struct
    {
        std::string text;
        long number;
        char letter;
    } cases[] = {
        {"MORL-SIGNATURES -2147483648 Z\n", -2147483647L - 1, 'Z'},
        {"MORL-SIGNATURES 2147483647 9\r\n", 2147483647L, '9'},
        {"MORL-SIGNATURES 007\n# caf\xC3\xA9, \x80\xFF\tand a tab\n", 7, 0},
        {"MORL-SIGNATURES -0 a\r\nOne 41 # \xE9\r\n", 0, 'a'},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.text);
        SignatureParseResult parsed = ParseSignatures(c.text);
        ASSERT_TRUE(parsed.ok) << parsed.message;
        EXPECT_EQ(parsed.set.definitionsNumber, c.number);
        EXPECT_EQ(parsed.set.definitionsLetter, c.letter);
    }
}

TEST(SignatureFileTest, NamesTheLineAndTheFault)
{
    struct
    {
        std::string text;
        unsigned line;
        std::string message;
    } cases[] = {
        {"", 0, "no MORL-SIGNATURES header"},
        {"# only\n", 0, "no MORL-SIGNATURES header"},
        {"SIGS 1\n", 1, "the header must read MORL-SIGNATURES <number> [<letter>]"},
        {"MORL-SIGNATURES x\n", 1, "the header must read MORL-SIGNATURES <number> [<letter>]"},
        {"MORL-SIGNATURES 1 ab\n", 1, "the header must read MORL-SIGNATURES <number> [<letter>]"},
        {"MORL-SIGNATURES 99999999999\n", 1,
         "the header must read MORL-SIGNATURES <number> [<letter>]"},
        {"MORL-SIGNATURES 1\nLonely\n", 2, "signature Lonely has no pattern"},
        {"MORL-SIGNATURES 1\n\nOdd 414\n", 3, "odd number of hex digits in '414'"},
        {"MORL-SIGNATURES 1\nBad 41 4G\n", 2, "'4G' is not a hex byte"},
        {"MORL-SIGNATURES 1\n" + std::string(65, 'n') + " 41\n", 2,
         "name longer than 64 characters"},
        {"MORL-SIGNATURES 1\nBig " + std::string(2050, 'A') + "\n", 2,
         "pattern longer than 1024 bytes"},
        {std::string("MORL-SIGNATURES 1\nZero 41\0\n", 27), 2, "holds a zero byte"},
        {"MORL-SIGNATURES 1\nSame 41\nOther 42\n# c\nSame 43\n", 5,
         "signature Same repeats the name given on line 2"},
        {"MORL-SIGNATURES 1\nSame 41\nsame 42\nSame 41\n", 4,
         "signature Same repeats the name given on line 2"},
        {"\xEF\xBB\xBF\xEF\xBB\xBFMORL-SIGNATURES 1\n", 1,
         "the header must read MORL-SIGNATURES <number> [<letter>]"},
        {"\xEF\xBBMORL-SIGNATURES 1\n", 1,
         "the header must read MORL-SIGNATURES <number> [<letter>]"},
        {"MORL-SIGNATURES 1\nOne 41 4#22\n", 2, "'4#' is not a hex byte"},
        // The header's number is plain decimal, its letter a letter or digit.
        {"MORL-SIGNATURES +5\n", 1, "the header must read MORL-SIGNATURES <number> [<letter>]"},
        {"MORL-SIGNATURES 5-\n", 1, "the header must read MORL-SIGNATURES <number> [<letter>]"},
        {"MORL-SIGNATURES -\n", 1, "the header must read MORL-SIGNATURES <number> [<letter>]"},
        {"MORL-SIGNATURES 2147483648\n", 1,
         "the header must read MORL-SIGNATURES <number> [<letter>]"},
        {"MORL-SIGNATURES -2147483649\n", 1,
         "the header must read MORL-SIGNATURES <number> [<letter>]"},
        {"MORL-SIGNATURES 1 !\n", 1, "the header must read MORL-SIGNATURES <number> [<letter>]"},
        {"MORL-SIGNATURES 1 \xE9\n", 1, "the header must read MORL-SIGNATURES <number> [<letter>]"},
        // Blanks are space and tab; a CR only ends a line before its LF;
        // no other control byte anywhere, not even in a comment.
        {"MORL-SIGNATURES \v5\n", 1, "holds the control byte 0x0B"},
        {"MORL-SIGNATURES 1 \x01\n", 1, "holds the control byte 0x01"},
        {"MORL-SIGNATURES 1\nOne 41\r42\n", 2, "holds a carriage return that does not end the line"},
        {"MORL-SIGNATURES 1\nOne 41\r\r\n", 2, "holds a carriage return that does not end the line"},
        {"MORL-SIGNATURES 1\nOne 41\r", 2, "holds a carriage return that does not end the line"},
        {"MORL-SIGNATURES 1\nBell\x07 41\n", 2, "holds the control byte 0x07"},
        {"MORL-SIGNATURES 1\nDel\x7F 41\n", 2, "holds the control byte 0x7F"},
        {"MORL-SIGNATURES 1\n# \x1B[2J\n", 2, "holds the control byte 0x1B"},
        // Names and patterns are printable ASCII.
        {"MORL-SIGNATURES 1\nCaf\xC3\xA9 41\n", 2, "holds the byte 0xC3, which only a comment may hold"},
        {"MORL-SIGNATURES 1\nOne 41 \xFF\n", 2, "holds the byte 0xFF, which only a comment may hold"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 40));
        SignatureParseResult parsed = ParseSignatures(c.text);
        EXPECT_FALSE(parsed.ok);
        EXPECT_EQ(parsed.line, c.line);
        EXPECT_EQ(parsed.message, c.message);
    }
}
