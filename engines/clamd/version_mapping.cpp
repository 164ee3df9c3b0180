#include "engines/clamd/version_mapping.h"
#include "common/printable.h"

#include <algorithm>

namespace {

const char kProduct[] = "ClamAV ";
const char kDevelopment[] = "devel-";

// Reads a decimal number at text[pos], stopping at the first other
// character; saturates rather than overflows.
unsigned long ReadNumber(const std::string &text, size_t &pos)
{
    unsigned long value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
    {
        unsigned digit = static_cast<unsigned>(text[pos] - '0');
        value = value > (0xFFFFFFFFul - digit) / 10 ? 0xFFFFFFFFul : value * 10 + digit;
        ++pos;
    }
    return value;
}

} // namespace

bool ParseClamdVersion(const std::string &text, ClamdVersion &version)
{
    size_t pos = sizeof kProduct - 1;
    if (text.compare(0, pos, kProduct) != 0)
        return false;
    // A release's number, or a build from the daemon's development tree.
    const bool numbered = pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
    if (!numbered && text.compare(pos, sizeof kDevelopment - 1, kDevelopment) != 0)
        return false;
    for (char c : text)
        if (!IsPrintableAscii(static_cast<unsigned char>(c)))
            return false;
    version = ClamdVersion{};
    unsigned long *parts[] = {&version.major, &version.minor, &version.patch};
    for (size_t i = 0; i < 3; ++i)
    {
        if (i > 0)
        {
            if (pos >= text.size() || text[pos] != '.')
                break;
            ++pos;
        }
        *parts[i] = ReadNumber(text, pos);
    }
    size_t slash = text.find('/', pos);
    if (slash != std::string::npos)
    {
        pos = slash + 1;
        version.database = ReadNumber(text, pos);
    }
    return true;
}

MappedVersion MapVersion(const ClamdVersion &version)
{
    MappedVersion mapped;
    // The record saturates as a whole, not field by field, so that a later
    // version never records a lower (major, build): past major 255 the
    // build is the largest too, and past 65535 the build stops there (a
    // minor version past 655 gets there on its own, and would overflow a
    // 32-bit product far above).
    const unsigned long kMaxMajor = 255;
    const unsigned long kMaxBuild = 65535;
    mapped.major = static_cast<uint8_t>(std::min(version.major, kMaxMajor));
    unsigned long build = version.major > kMaxMajor || version.minor > kMaxBuild / 100
                              ? kMaxBuild
                              : version.minor * 100 + std::min(version.patch, 99ul);
    mapped.build = static_cast<uint16_t>(std::min(build, kMaxBuild));
    mapped.definitions = static_cast<int32_t>(std::min(version.database, 0x7FFFFFFFul));
    return mapped;
}
