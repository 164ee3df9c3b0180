/*
 * Turns the text of a signature file into a SignatureSet, or into a message and, where one line is
 * to blame, its number. ParseSignatures cuts the text at newlines and has Words split each line;
 * the first line that holds a word must pass ParseHeader, and each later one ParseSignature.
 * Reading stops at the first fault, and the result is marked ok only after the last line.
 */
#include "refengine/signatures.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

namespace {

bool IsBlank(char c)
{
    // Lines are cut at '\n' alone, so CRLF endings leave a '\r' at the end of each line; counted
    // as a blank, it stays out of the last word.
    return c == ' ' || c == '\t' || c == '\r';
}

int HexValue(char c)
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
std::vector<std::string> Words(const std::string &line)
{
    std::vector<std::string> words;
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
    return words;
}

// An editor may save the file with a UTF-8 byte order mark.
const char kByteOrderMark[] = "\xEF\xBB\xBF";

// "MORL-SIGNATURES <number> [<letter>]"
bool ParseHeader(const std::vector<std::string> &words, SignatureSet &set)
{
    if (words.size() < 2 || words.size() > 3 || words[0] != "MORL-SIGNATURES")
        return false;
    const char *digits = words[1].c_str();
    char *end = nullptr;
    errno = 0;
    long number = std::strtol(digits, &end, 10);
    // strtol stops at the first character it can't use, so "12x" leaves end at 'x'. Where long has
    // 32 bits, overflow shows only in errno, hence the reset above; where it has 64, the
    // comparisons catch numbers past 32 bits.
    if (*digits == '\0' || *end != '\0' || errno == ERANGE || number < INT32_MIN ||
        number > INT32_MAX)
        return false;
    set.definitionsNumber = number;
    if (words.size() == 3)
    {
        if (words[2].size() != 1)
            return false;
        set.definitionsLetter = words[2][0];
    }
    return true;
}

// "<name> <hex pairs, blanks allowed between pairs>"; empty message: good.
std::string ParseSignature(const std::vector<std::string> &words, Signature &signature)
{
    signature.name = words[0];
    if (signature.name.size() > kMaxNameLength)
        return "name longer than " + std::to_string(kMaxNameLength) + " characters";
    if (words.size() < 2)
        return "signature " + signature.name + " has no pattern";
    // The words are joined into one pattern: "4D 5A" and "4D5A" give the same two bytes, but a
    // pair can't be split between words. No word is empty, so a good pattern has at least one
    // byte.
    for (size_t w = 1; w < words.size(); ++w)
    {
        const std::string &hex = words[w];
        if (hex.size() % 2 != 0)
            return "odd number of hex digits in '" + hex + "'";
        for (size_t i = 0; i < hex.size(); i += 2)
        {
            int high = HexValue(hex[i]);
            int low = HexValue(hex[i + 1]);
            if (high < 0 || low < 0)
                return "'" + hex.substr(i, 2) + "' is not a hex byte";
            signature.pattern += static_cast<char>(high * 16 + low);
        }
    }
    if (signature.pattern.size() > kMaxPatternBytes)
        return "pattern longer than " + std::to_string(kMaxPatternBytes) + " bytes";
    return "";
}

} // namespace

SignatureParseResult ParseSignatures(const std::string &text)
{
    SignatureParseResult result;
    bool haveHeader = false;
    unsigned lineNumber = 0;
    size_t start = text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
    std::map<std::string, unsigned> nameLines;   // name -> line it was first given on
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Moved on before any continue below; after a last line without a newline it becomes size
        // + 1, which ends the loop.
        start = end + 1;
        ++lineNumber;

        // ParseHeader reads its number as a C string, which ends at a zero byte: "12", a zero and
        // "x" would otherwise pass as 12.
        if (line.find('\0') != std::string::npos)
        {
            result.line = lineNumber;
            result.message = "holds a zero byte";
            return result;
        }
        std::vector<std::string> words = Words(line);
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
        std::string fault = ParseSignature(words, signature);
        if (fault.empty() && result.set.signatures.size() == kMaxSignatures)
            fault = "more than " + std::to_string(kMaxSignatures) + " signatures";
        if (fault.empty())
        {
            // On a repeated name emplace keeps the old entry, so named.first gives the line of the
            // first use.
            auto named = nameLines.emplace(signature.name, lineNumber);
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
        // A signature's place here is the index by which the scanner looks up the name of a match.
        result.set.signatures.push_back(std::move(signature));
    }
    // Reached when the text is empty or holds only blanks and comments; a header with no
    // signatures after it is accepted.
    if (!haveHeader)
    {
        result.message = "no MORL-SIGNATURES header";
        return result;
    }
    result.ok = true;
    return result;
}
