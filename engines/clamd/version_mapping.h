// The daemon's version, as zVERSION gives it, and how it fills the
// engine's version record, which the status text shows as
// "MORL <major>.0.<build>, AVI: <definitions><letter>":
//
//   major        ClamAV's major version (up to 255)
//   build        ClamAV's minor version * 100 + its patch level (patch
//                up to 99; the sum saturates at 65535, and is 65535 past
//                major 255, so a later version never records less):
//                1.4.6 gives 406
//   definitions  the version of the daily database, 0 when none is loaded
//   letter       none (a blank); kMixedPoolLetter when the daemons of a
//                spread pool differ in version or database, the numbers
//                then being the oldest version's and the oldest database's
//
// so ClamAV 1.4.6 with daily database 27500 reads "MORL 1.0.406, AVI: 27500 ",
// and a pool of that and a newer one "MORL 1.0.406, AVI: 27500+".
#pragma once

#include <cstdint>
#include <string>

struct ClamdVersion
{
    unsigned long major = 0;
    unsigned long minor = 0;
    unsigned long patch = 0;
    unsigned long database = 0;   // 0: no daily database
};

// text is the reply without its id: "ClamAV 1.4.6" or
// "ClamAV 1.4.6/27500/Thu Dec 18 09:12:00 2026". False when it does not
// come from ClamAV: it must begin "ClamAV " and a version number (or
// "devel-" for a development build) and hold printable ASCII alone.
// Numbers that cannot be read count as 0.
bool ParseClamdVersion(const std::string &text, ClamdVersion &version);

constexpr char kMixedPoolLetter = '+';

struct MappedVersion
{
    uint8_t major = 0;
    uint16_t build = 0;
    int32_t definitions = 0;
    char letter = 0;
};

MappedVersion MapVersion(const ClamdVersion &version);
