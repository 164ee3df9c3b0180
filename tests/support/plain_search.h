// The plain search that the matcher's tests and fuzz targets compare it
// with: where pattern first occurs in text, or npos. Knuth-Morris-Pratt,
// linear however much of a run the pattern and the text share, where a
// naive search would be quadratic.
#pragma once

#include <string>
#include <vector>

inline size_t FirstAt(const std::string &pattern, const std::string &text)
{
    std::vector<size_t> border(pattern.size() + 1, 0);
    for (size_t i = 1, k = 0; i < pattern.size(); ++i)
    {
        while (k > 0 && pattern[i] != pattern[k])
            k = border[k];
        k += pattern[i] == pattern[k];
        border[i + 1] = k;
    }
    for (size_t i = 0, k = 0; i < text.size(); ++i)
    {
        while (k > 0 && text[i] != pattern[k])
            k = border[k];
        k += text[i] == pattern[k];
        if (k == pattern.size())
            return i + 1 - k;
    }
    return std::string::npos;
}
