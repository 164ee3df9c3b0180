#include "engines/reference/signatures.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <unordered_map>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The bytes that names, patterns and the header are made of.
bool IsPrintableAscii(char c)
{
    return c > ' ' && c < 0x7F;
}

bool IsLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string ByteText(char c)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned char>(c));
    return text;
}

// What is wrong with the bytes of a line (its CR LF end taken off), or
// "": no control byte but the tab, anywhere, comments included.
std::string LineFault(std::string_view line)
{
    for (char c : line)
    {
        if (c == '\0')
            return "holds a zero byte";
        if (c == '\r')
            return "holds a carriage return that does not end the line";
        if ((c > 0 && c < ' ' && c != '\t') || c == 0x7F)
            return "holds the control byte " + ByteText(c);
    }
    return "";
}

// A decimal number, optionally negative, that fits 32 bits signed: digits
// only, no plus sign, nothing before or after.
bool ParseDefinitionsNumber(std::string_view text, long &number)
{
    size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    int64_t value = 0;
    for (; i < text.size(); ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
        if (value > int64_t(INT32_MAX) + 1)
            return false;
    }
    if (text[0] == '-')
        value = -value;
    if (value > INT32_MAX)
        return false;
    number = static_cast<long>(value);
    return true;
}

constexpr int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Splits a line into words separated by blanks. A word that begins with
// '#' starts a comment, which runs to the end of the line.
void Words(std::string_view line, std::vector<std::string_view> &words)
{
    words.clear();
    size_t i = 0;
    while (i < line.size())
    {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i < line.size() && line[i] == '#')
            break;
        size_t start = i;
        while (i < line.size() && !IsBlank(line[i]))
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
}

// HexValue of every byte, looked up: a signature file is mostly hex digits.
constexpr struct HexValues
{
    constexpr HexValues() : of()
    {
        for (int c = 0; c < 256; ++c)
            of[c] = static_cast<int8_t>(HexValue(static_cast<char>(c)));
    }
    int8_t of[256];
} kHexValues;

// An editor may save the file with a UTF-8 byte order mark.
const char kByteOrderMark[] = "\xEF\xBB\xBF";

// "MORL-SIGNATURES <number> [<letter>]"
bool ParseHeader(const std::vector<std::string_view> &words, SignatureSet &set)
{
    if (words.size() < 2 || words.size() > 3 || words[0] != "MORL-SIGNATURES")
        return false;
    long number = 0;
    if (!ParseDefinitionsNumber(words[1], number))
        return false;
    set.definitionsNumber = number;
    if (words.size() == 3)
    {
        if (words[2].size() != 1 || !IsLetterOrDigit(words[2][0]))
            return false;
        set.definitionsLetter = words[2][0];
    }
    return true;
}

// "<name> <hex pairs, blanks allowed between pairs>"; empty message: good.
std::string ParseSignature(const std::vector<std::string_view> &words, Signature &signature)
{
    // Names and patterns are printable ASCII, so that every message and
    // report that quotes them is clean; other bytes belong in comments.
    for (std::string_view word : words)
        for (char c : word)
            if (!IsPrintableAscii(c))
                return "holds the byte " + ByteText(c) + ", which only a comment may hold";
    signature.name.assign(words[0]);
    if (signature.name.size() > kMaxNameLength)
        return "name longer than " + std::to_string(kMaxNameLength) + " characters";
    if (words.size() < 2)
        return "signature " + signature.name + " has no pattern";
    size_t digits = 0;
    for (size_t w = 1; w < words.size(); ++w)
        digits += words[w].size();
    signature.pattern.resize(digits / 2);
    char *out = &signature.pattern[0];
    for (size_t w = 1; w < words.size(); ++w)
    {
        const std::string_view hex = words[w];
        if (hex.size() % 2 != 0)
            return "odd number of hex digits in '" + std::string(hex) + "'";
        for (size_t i = 0; i < hex.size(); i += 2)
        {
            int high = kHexValues.of[static_cast<uint8_t>(hex[i])];
            int low = kHexValues.of[static_cast<uint8_t>(hex[i + 1])];
            if (high < 0 || low < 0)
                return "'" + std::string(hex.substr(i, 2)) + "' is not a hex byte";
            *out++ = static_cast<char>(high * 16 + low);
        }
    }
    if (signature.pattern.size() > kMaxPatternBytes)
        return "pattern longer than " + std::to_string(kMaxPatternBytes) + " bytes";
    return "";
}

// The line of text that begins at start, without its end: LF or CR LF (a
// CR anywhere else stays, to be refused). Moves start past the line's end.
std::string_view NextLine(const std::string &text, size_t &start)
{
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
        end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    if (end < text.size() && !line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    start = end + 1;
    return line;
}

} // namespace

// The header first, then a signature a line, each name given once; the
// first fault refuses the whole text. One loop on purpose: split into a
// reader class, the parse of 10,000 signatures took 12% longer in the
// 32-bit build, and it runs at every start-up.
SignatureParseResult ParseSignatures(const std::string &text)
{
    SignatureParseResult result;
    bool haveHeader = false;
    unsigned lineNumber = 0;
    size_t start = text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
    // name -> line it was first given on; the names are the text's own bytes
    std::unordered_map<std::string_view, unsigned> nameLines;
    std::vector<std::string_view> words;
    result.set.signatures.reserve(
        std::min<size_t>(std::count(text.begin(), text.end(), '\n'), kMaxSignatures));
    nameLines.reserve(kMaxSignatures);
    while (start < text.size())
    {
        const std::string_view line = NextLine(text, start);
        ++lineNumber;
        std::string fault = LineFault(line);
        if (!fault.empty())
        {
            result.line = lineNumber;
            result.message = fault;
            return result;
        }
        Words(line, words);
        if (words.empty())
            continue;
        if (!haveHeader)
        {
            if (!ParseHeader(words, result.set))
            {
                result.line = lineNumber;
                result.message = "the header must read MORL-SIGNATURES <number> [<letter>]";
                return result;
            }
            haveHeader = true;
            continue;
        }
        Signature signature;
        fault = ParseSignature(words, signature);
        if (fault.empty() && result.set.signatures.size() == kMaxSignatures)
            fault = "more than " + std::to_string(kMaxSignatures) + " signatures";
        if (fault.empty())
        {
            auto named = nameLines.emplace(words[0], lineNumber);
            if (!named.second)
                fault = "signature " + signature.name + " repeats the name given on line " +
                        std::to_string(named.first->second);
        }
        if (!fault.empty())
        {
            result.line = lineNumber;
            result.message = fault;
            return result;
        }
        result.set.signatures.push_back(std::move(signature));
    }
    result.ok = haveHeader;
    if (!haveHeader)
        result.message = "no MORL-SIGNATURES header";
    return result;
}
