// The plain definition of what a scan reports: of the patterns that occur
// in the text, the one that ends first; of those ending at one byte the
// longest; of equal patterns the first. Empty patterns never match.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

struct BruteForceMatch
{
    int pattern = -1;
    size_t end = 0;   // just past its last byte
};

inline BruteForceMatch FindByBruteForce(const std::vector<std::string> &patterns,
                                        const std::string &text)
{
    BruteForceMatch found;
    for (size_t end = 1; end <= text.size() && found.pattern < 0; ++end)
        for (size_t p = 0; p < patterns.size(); ++p)
        {
            const std::string &pattern = patterns[p];
            if (pattern.empty() || pattern.size() > end ||
                text.compare(end - pattern.size(), pattern.size(), pattern) != 0)
                continue;
            if (found.pattern < 0 || pattern.size() > patterns[found.pattern].size())
            {
                found.pattern = static_cast<int>(p);
                found.end = end;
            }
        }
    return found;
}

// Patterns and a text drawn from the input so that matches are common: a
// small alphabet, patterns often cut from the text, sometimes all long
// enough for the matcher's block filter.
struct MatchCase
{
    std::vector<std::string> patterns;
    std::string text;
};

inline MatchCase DrawMatchCase(FuzzedDataProvider &input, size_t maxText)
{
    MatchCase c;
    const unsigned alphabet = input.ConsumeIntegralInRange<unsigned>(1, 256);
    const size_t shortest = input.ConsumeBool() ? 8 : 1;
    const size_t count = input.ConsumeIntegralInRange<size_t>(1, 8);
    auto letter = [alphabet](uint8_t byte) {
        return static_cast<char>(alphabet == 256 ? byte : 'a' + byte % alphabet);
    };
    std::string raw = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(0, maxText));
    for (char &c : raw)
        c = letter(static_cast<uint8_t>(c));
    c.text = raw;
    for (size_t i = 0; i < count; ++i)
    {
        std::string pattern;
        size_t length = input.ConsumeIntegralInRange<size_t>(shortest, shortest + 40);
        if (input.ConsumeBool() && c.text.size() >= length)
            pattern = c.text.substr(input.ConsumeIntegralInRange<size_t>(0, c.text.size() - length),
                                    length);
        else
            for (char b : input.ConsumeBytesAsString(length))
                pattern += letter(static_cast<uint8_t>(b));
        if (input.ConsumeIntegralInRange<int>(0, 15) == 0)
            pattern.clear();   // never matches
        c.patterns.push_back(pattern);
    }
    return c;
}
