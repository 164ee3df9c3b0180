// The matcher's shortcuts against the plain definition: runs of one byte
// and of one 8-byte block, of lengths around the stride, the depth where
// the automaton walks on, and the reach of a walk-on, with patterns
// inside them, across their ends and just after them, and patterns that
// share a run but differ later; and what a run costs.
#include "engines/reference/pattern_matcher.h"
#include "tests/support/plain_search.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// The plain definition by first occurrences: the pattern ending first; of
// those ending at one byte the longest; of equal ones the first.
int FindPlainly(const std::vector<std::string> &patterns, const std::string &text)
{
    int best = -1;
    size_t bestEnd = 0;
    for (size_t p = 0; p < patterns.size(); ++p)
    {
        const size_t at = patterns[p].empty() ? std::string::npos : FirstAt(patterns[p], text);
        if (at == std::string::npos)
            continue;
        const size_t end = at + patterns[p].size();
        if (best < 0 || end < bestEnd ||
            (end == bestEnd && patterns[p].size() > patterns[best].size()))
        {
            best = static_cast<int>(p);
            bestEnd = end;
        }
    }
    return best;
}

int Find(const PatternMatcher &matcher, const std::string &text, size_t piece,
         PatternMatcher::Cursor *counts = nullptr)
{
    PatternMatcher::Cursor cursor;
    int found = -1;
    for (size_t i = 0; found < 0 && i < text.size(); i += piece)
        found = matcher.Feed(cursor, reinterpret_cast<const uint8_t *>(text.data() + i),
                             std::min(piece, text.size() - i));
    if (counts)
        *counts = cursor;
    return found;
}

std::string Repeat(const std::string &unit, size_t length)
{
    std::string run;
    while (run.size() < length)
        run += unit[run.size() % unit.size()];
    return run;
}

// A set of patterns built on runs of one unit.
struct PatternSet
{
    const char *name;
    std::vector<std::string> patterns;
};

std::vector<PatternSet> SetsFor(const std::string &unit)
{
    std::vector<PatternSet> sets;
    // More than a look-up compares: the automaton confirms them.
    PatternSet crowded{"many share a run", {}};
    for (char tail = 'A'; tail < 'A' + 12; ++tail)
        crowded.patterns.push_back(Repeat(unit, 100) + "tail-" + tail + "...");
    sets.push_back(crowded);
    // Few enough that each is compared: they agree over the first bytes
    // that a candidate holds and differ after them, at the end.
    PatternSet few{"few share a run, differ at the end", {}};
    for (char tail : {'x', 'y'})
        few.patterns.push_back(Repeat(unit, 90) + "0123456789" + tail);
    few.patterns.push_back(Repeat(unit, 24) + "short one");
    sets.push_back(few);
    // Runs as long as the stride, the depth where the automaton walks on
    // and a walk-on, each with an end of its own.
    PatternSet lengths{"runs of many lengths", {}};
    for (size_t length : {8u, 9u, 17u, 72u, 79u, 80u, 81u, 1023u, 1024u, 1100u})
        lengths.patterns.push_back(Repeat(unit, length) + "end-" + std::to_string(length));
    sets.push_back(lengths);
    PatternSet all{"all of them", {}};
    for (const PatternSet &set : sets)
        all.patterns.insert(all.patterns.end(), set.patterns.begin(), set.patterns.end());
    all.patterns.push_back("some other pattern");
    sets.push_back(all);
    return sets;
}

std::vector<size_t> RunLengths()
{
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 40; ++length)
        lengths.push_back(length);
    // The stride and the depths where the automaton walks on, one by one;
    // the reach of walk-ons, which grow to 64 KiB, a few at each.
    for (size_t around : {80u, 100u, 1024u})
        for (size_t length = around - 12; length <= around + 12; ++length)
            lengths.push_back(length);
    for (size_t length : {2047u, 2049u, 4095u, 4097u, 65537u, 66561u})
        lengths.push_back(length);
    return lengths;
}

} // namespace

TEST(MatcherShortcutsTest, AgreesWithThePlainDefinitionAroundRuns)
{
    std::mt19937 rng(36);
    const std::string block("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    for (const std::string &unit : {std::string(1, '\0'), std::string("a"), block})
        for (const PatternSet &set : SetsFor(unit))
        {
            const PatternMatcher matcher(set.patterns);
            for (size_t length : RunLengths())
            {
                // The longest runs with every pattern at once only, and
                // patterns across their ends: the plain search of a text
                // costs its length for each pattern.
                const bool longRun = length > 1100;
                if (longRun && set.patterns.size() < 20)
                    continue;
                const std::string run = Repeat(unit, length);
                // Around the run: bytes of no pattern before it, and after it
                // nothing, the end of each pattern (across the run's end), a
                // pattern (just after it), or a pattern inside a second run.
                std::vector<std::string> texts = {"#" + run, "%&'" + run + "$%&()*+,-./"};
                for (const std::string &pattern : set.patterns)
                {
                    const size_t ownFrom = pattern.find_first_not_of(unit[0]);
                    texts.push_back("#" + run + pattern.substr(ownFrom));
                    if (!longRun)
                        texts.push_back("(" + run + pattern + run);
                }
                if (!longRun)
                    texts.push_back(run.substr(0, length / 2) + set.patterns[0] + run);
                for (const std::string &text : texts)
                {
                    const int expected = FindPlainly(set.patterns, text);
                    // Pieces of a few bytes for the shorter texts only: each
                    // piece is a call.
                    for (size_t piece : {text.size(), text.size() < 4096 ? size_t(7) : text.size(),
                                         size_t(1000), 4096 + rng() % 64})
                        ASSERT_EQ(Find(matcher, text, piece), expected)
                            << set.name << ", unit of " << unit.size() << ", run of " << length
                            << ", text of " << text.size() << ", pieces of " << piece;
                }
            }
        }
}

// A run of one byte or one block, many patterns of which begin with it:
// the automaton walks it on its own, each byte once, and the tables do a
// small share of that work.
TEST(MatcherShortcutsTest, ARunCostsAboutOneWalkOverIt)
{
    const std::string block("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    for (const std::string &unit : {std::string(1, '\0'), block})
    {
        std::vector<PatternSet> sets = SetsFor(unit);
        // A thousand that share their first 100 bytes.
        PatternSet crowd{"a thousand share a run", {}};
        for (int i = 0; i < 1000; ++i)
            crowd.patterns.push_back(Repeat(unit, 100) + std::to_string(1000000 + i));
        sets.push_back(crowd);
        for (const PatternSet &set : sets)
        {
            const PatternMatcher matcher(set.patterns);
            for (size_t length : {79u, 1u << 20})
            {
                // Runs of the length, over a MiB, each ended by a byte of no
                // pattern.
                std::string text;
                while (text.size() < (1u << 20))
                    text += Repeat(unit, length) + "!";
                PatternMatcher::Cursor counts;
                ASSERT_EQ(Find(matcher, text, 262144, &counts), -1) << set.name;
                EXPECT_LE(counts.walked, text.size() + text.size() / 64)
                    << set.name << ", runs of " << length;
                EXPECT_LE(counts.tableWork, text.size() / 2)
                    << set.name << ", runs of " << length;
            }
        }
    }
}

// A stretch of rare bytes that a pattern's window lies in, found twice:
// first after bytes that are not the pattern's (its first bytes differ
// from 9 bytes before the stretch on), where its candidates disagree, then
// within the pattern. The first answer holds for the bytes around the
// block only if the tables hold nothing for them; here they do, so the
// block is looked at again, at every distance between the two.
TEST(MatcherShortcutsTest, ABlockRefusedForTheBytesBeforeItIsLookedAtAgain)
{
    std::mt19937 rng(36);
    const std::string blanks(8, ' ');
    for (int seed = 0; seed < 8; ++seed)
    {
        std::string middle;
        for (int i = 0; i < 24; ++i)
            middle += static_cast<char>(0x90 + rng() % 0x60);
        const std::string end = middle + "tail-end";
        // One pattern, and three that share all but their first bytes,
        // compared one by one.
        const std::vector<std::vector<std::string>> sets = {
            {blanks + blanks + end},
            {"--------" + blanks + end, "++++++++" + blanks + end, blanks + blanks + end},
        };
        for (const std::vector<std::string> &patterns : sets)
        {
            const PatternMatcher matcher(patterns);
            for (size_t between = 0; between < 20; ++between)
            {
                const std::string text = "!!!!!!!!" + blanks + end + std::string(between, '.') +
                                         patterns.back() + std::string(16, '.');
                for (size_t piece : {text.size(), size_t(50)})
                    EXPECT_EQ(Find(matcher, text, piece), FindPlainly(patterns, text))
                        << patterns.size() << " patterns, " << between
                        << " bytes between, pieces of " << piece;
            }
        }
    }
}

// A block of a run refused once, then met again beside bytes of a
// pattern's own (the rare word that the tables file it under): looked at
// again, whatever the run's length puts it against the stride.
TEST(MatcherShortcutsTest, ABlockRefusedInARunIsLookedAtAgainBesideOtherBytes)
{
    const std::string word("\xE7\xD5\xB3\xA9\x9B\xF1\xC7\xAD", 8);
    for (const std::string &unit : {std::string(1, '\0'), std::string("a")})
    {
        const std::string run = Repeat(unit, 16);
        for (const std::string &pattern : {run + word, word + run})
        {
            const PatternMatcher matcher({pattern});
            for (size_t length = 16; length < 48; ++length)
            {
                const std::string text =
                    Repeat(unit, length) + "!" + pattern + Repeat(unit, 32);
                EXPECT_EQ(Find(matcher, text, text.size()), 0)
                    << "unit " << int(unit[0]) << ", run of " << length << ", word "
                    << (pattern.compare(0, 8, word) == 0 ? "before" : "after");
            }
        }
    }
}
