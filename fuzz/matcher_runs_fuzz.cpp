// The matcher on runs, where its shortcuts are taken: patterns made of a
// run of one byte or one 8-byte block and bytes of their own (several
// sharing a run and differing later, some more than a look-up compares),
// a text of such runs of drawn lengths with patterns planted inside them,
// across their ends and just after them, cut into pieces; against the
// plain definition.
#include "check.h"
#include "engines/reference/pattern_matcher.h"
#include "tests/support/plain_search.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The pattern ending first; of those ending at one byte the longest; of
// equal ones the first. *end: just past it.
int FindPlainly(const std::vector<std::string> &patterns, const std::string &text, size_t *end)
{
    int best = -1;
    for (size_t p = 0; p < patterns.size(); ++p)
    {
        const size_t at = FirstAt(patterns[p], text);
        if (at == std::string::npos)
            continue;
        const size_t ends = at + patterns[p].size();
        if (best < 0 || ends < *end || (ends == *end && patterns[p].size() > patterns[best].size()))
        {
            best = static_cast<int>(p);
            *end = ends;
        }
    }
    return best;
}

std::string Repeat(const std::string &unit, size_t length)
{
    std::string run;
    run.reserve(length);
    while (run.size() < length)
        run += unit[run.size() % unit.size()];
    return run;
}

constexpr size_t kMaxText = 20000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string unit = input.ConsumeBool() ? input.ConsumeBytesAsString(8)
                                                 : std::string(1, input.ConsumeIntegral<char>());
    if (unit.empty())
        return 0;
    // Patterns: a run, then bytes of their own; a group of them shares one
    // run and differs after it.
    std::vector<std::string> patterns;
    const size_t groups = input.ConsumeIntegralInRange<size_t>(1, 4);
    for (size_t g = 0; g < groups; ++g)
    {
        const std::string before = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(0, 12));
        const std::string run = Repeat(unit, input.ConsumeIntegralInRange<size_t>(0, 1100));
        const size_t members = input.ConsumeIntegralInRange<size_t>(1, 8);
        for (size_t m = 0; m < members; ++m)
        {
            std::string own = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(1, 12));
            const std::string pattern = before + run + own;
            if (pattern.size() < PatternMatcher::kMinFilteredLength && !input.ConsumeBool())
                continue;   // mostly long enough for the filter
            patterns.push_back(pattern);
        }
    }
    if (patterns.empty())
        return 0;
    // The text: runs of drawn lengths, each followed by other bytes, the end
    // or the start of a pattern, or a whole one.
    std::string text;
    while (text.size() < kMaxText && input.remaining_bytes() > 0)
    {
        text += Repeat(unit, input.ConsumeIntegralInRange<size_t>(0, 4200));
        const std::string &pattern =
            patterns[input.ConsumeIntegralInRange<size_t>(0, patterns.size() - 1)];
        switch (input.ConsumeIntegralInRange<int>(0, 3))
        {
        case 0:
            text += input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(1, 16));
            break;
        case 1:
            text += pattern.substr(input.ConsumeIntegralInRange<size_t>(0, pattern.size() - 1));
            break;
        case 2:
            text += pattern.substr(0, input.ConsumeIntegralInRange<size_t>(0, pattern.size()));
            break;
        default:
            text += pattern;
            break;
        }
    }
    text.resize(std::min(text.size(), kMaxText));

    const PatternMatcher matcher(patterns);
    size_t expectedEnd = 0;
    const int expected = FindPlainly(patterns, text, &expectedEnd);
    const size_t piece = input.ConsumeIntegralInRange<size_t>(1, 70000);
    PatternMatcher::Cursor cursor;
    int found = -1;
    size_t foundEnd = 0;
    for (size_t at = 0; found < 0 && at < text.size(); at += piece)
    {
        const size_t length = std::min(piece, text.size() - at);
        size_t end = 0;
        found = matcher.Feed(cursor, reinterpret_cast<const uint8_t *>(text.data() + at), length,
                             &end);
        foundEnd = at + end;
    }
    FUZZ_CHECK(found == expected, "the pattern that one plain search finds");
    if (found >= 0)
        FUZZ_CHECK(foundEnd == expectedEnd, "where it ends");
    FUZZ_CHECK(cursor.walked <= text.size(), "no byte walked twice");
    return 0;
}
