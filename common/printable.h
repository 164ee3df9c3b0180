// Text from outside (a reason, a daemon's reply, a setting, a property)
// made fit for a message or a status text: one line of printable ASCII,
// whatever bytes or characters it held.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

inline bool IsPrintableAscii(unsigned long c)
{
    return c >= 0x20 && c <= 0x7E;
}

// The first most characters of text, each outside printable ASCII as '?'.
template <typename Char>
std::string PrintableAscii(const std::basic_string<Char> &text,
                           size_t most = std::string::npos)
{
    const size_t length = text.size() < most ? text.size() : most;
    std::string shown;
    shown.reserve(length);
    for (size_t i = 0; i < length; ++i)
    {
        const unsigned long c = static_cast<std::make_unsigned_t<Char>>(text[i]);
        shown += IsPrintableAscii(c) ? static_cast<char>(c) : '?';
    }
    return shown;
}

// The same, with "..." after a text that was cut.
template <typename Char>
std::string PrintableExcerpt(const std::basic_string<Char> &text, size_t most)
{
    return PrintableAscii(text, most) + (text.size() > most ? "..." : "");
}
