// The clamd engine's pieces without I/O, as tables: the settings text,
// the daemon's replies, and how its version fills the version record.
#include "engines/clamd/reply_parser.h"
#include "engines/clamd/settings.h"
#include "engines/clamd/version_mapping.h"

#include <gtest/gtest.h>

TEST(ClamdSettingsTest, ReadsDaemonsAndLimits)
{
    // The row with three daemons sits exactly on the start-up limit: 3 x 200000 ms = 600000 ms.
    // Its counterpart just past the limit is the last row of the refusal table.
    struct
    {
        std::string text;
        // Expected in the order the text names them and in the form AddressText writes: an IPv6
        // address keeps its brackets, and a port keeps its leading zeros, so "a:01" comes back as
        // "a:01" and not as "a:1".
        std::vector<std::string> daemons;
        uint32_t connectMs;
        uint32_t replyMs;
        uint32_t ahead;
        // The default value lets a row stop after ahead. That works only while this is the last
        // member, because the rows are filled in member order.
        uint32_t connections = 1;
    } cases[] = {
        {"127.0.0.1:3310", {"127.0.0.1:3310"}, 2000, 120000, 64},
        {"10.0.0.5:3310, scanner-2.example.org:3311", {"10.0.0.5:3310", "scanner-2.example.org:3311"},
         2000, 120000, 64},
        {"clamd:1;connect=500;reply=60000;ahead=0", {"clamd:1"}, 500, 60000, 0},
        {" clamd:65535 ; reply = 1 ; ahead = 128;", {"clamd:65535"}, 2000, 1, 128},
        {";connect=600000", {"127.0.0.1:3310"}, 600000, 120000, 64},
        {"[::1]:3310,[fe80::1]:1", {"[::1]:3310", "[fe80::1]:1"}, 2000, 120000, 64},
        {std::string(253, 'h') + ":1", {std::string(253, 'h') + ":1"}, 2000, 120000, 64},
        // The worst wait at start-up, every daemon's connect limit, at its cap.
        {"a:1,b:2,c:3;connect=200000", {"a:1", "b:2", "c:3"}, 200000, 120000, 64},
        {"a:1;connections=1", {"a:1"}, 2000, 120000, 64, 1},
        {"a:1; connections = 8 ;ahead=3", {"a:1"}, 2000, 120000, 3, 8},
        // Numbers at their limits, with leading zeros up to ten digits.
        {"a:01;connect=0000000001;reply=3600000;ahead=0000000128", {"a:01"}, 1, 3600000, 128},
        {"a:0000065535;reply=0003600000;connections=00000008", {"a:0000065535"}, 2000, 3600000,
         64, 8},
        {"a:1;ahead=0000000000", {"a:1"}, 2000, 120000, 0},
    };
    for (const auto &c : cases)
    {
        ClamdSettings settings;
        std::string fault;
        // A failed parse ends the whole test here, since the checks below would only compare
        // untouched defaults. The fault is printed to show which rule refused the row.
        ASSERT_TRUE(ParseSettings(c.text, settings, fault)) << c.text << ": " << fault;
        std::vector<std::string> daemons;
        // Turning each address back into text compares host and port in one step and makes a
        // mismatch readable in the test output.
        for (const DaemonAddress &address : settings.daemons)
            daemons.push_back(AddressText(address));
        EXPECT_EQ(daemons, c.daemons) << c.text;
        EXPECT_EQ(settings.connectTimeoutMs, c.connectMs) << c.text;
        EXPECT_EQ(settings.replyTimeoutMs, c.replyMs) << c.text;
        EXPECT_EQ(settings.readAhead, c.ahead) << c.text;
        EXPECT_EQ(settings.connections, c.connections) << c.text;
    }
}

// Leaving spread out means the same as spread=1; only spread=0 turns it off. The refusal table
// holds the other spellings, such as "00" or an empty value, which are errors and do not fall back
// to the default.
TEST(ClamdSettingsTest, FoldersSpreadOverThePoolUnlessSetOff)
{
    // The first element spells out its type because the list's type is deduced from it; the
    // shorter braces after it convert to that pair.
    for (const auto &[text, spread] : {std::pair<std::string, bool>{"a:1,b:2", true},
                                       {"a:1,b:2;spread=1", true},
                                       {"a:1,b:2; spread = 0", false}})
    {
        ClamdSettings settings;
        std::string fault;
        ASSERT_TRUE(ParseSettings(text, settings, fault)) << text << ": " << fault;
        EXPECT_EQ(settings.spread, spread) << text;
    }
}

// Leaving notchecked out equals notchecked=report, so reportNotChecked turns false only when the
// text says clean. The last row puts another setting behind it to show that parsing carries on.
TEST(ClamdSettingsTest, FilesWithoutAVerdictAreReportedUnlessSetToClean)
{
    struct
    {
        std::string text;
        bool report;
    } cases[] = {
        {"a:1", true},
        {"a:1;notchecked=report", true},
        {"a:1; notchecked = clean ;reply=5", false},
    };
    for (const auto &c : cases)
    {
        ClamdSettings settings;
        std::string fault;
        ASSERT_TRUE(ParseSettings(c.text, settings, fault)) << c.text << ": " << fault;
        EXPECT_EQ(settings.reportNotChecked, c.report) << c.text;
    }
}

// Faults are compared in full, so their wording is part of what is tested: a new setting, for
// example, also changes the list in the "unknown setting" message. Text quoted from the input is
// made fit to print, with an escape character shown as '?' and a long piece cut to 60 characters
// and "...".
TEST(ClamdSettingsTest, RefusesMalformedTextsAndSaysWhy)
{
    std::string many;
    // Counts from 0 to 64 inclusive, which gives 65 daemons, h:1 to h:65, one more than allowed.
    // Every entry but the first gets a comma in front, so the count is the only thing wrong with
    // the text.
    for (int i = 0; i <= 64; ++i)
        many += (i ? "," : "") + std::string("h:") + std::to_string(i + 1);
    // Used twice below: with a port the fault gives only the length, without one it quotes the
    // shortened text. Either way a 20000-character input yields a short message.
    const std::string longHost(20000, 'h');
    struct
    {
        // Numbers may have ten digits at most, leading zeros included: 0000000001 is accepted in
        // the table above, while 00000000001 is refused here although its value is also 1. The
        // huge values are picked to wrap into range: 4294967297 is 2^32 + 1 and
        // 18446744073709551617 is 2^64 + 1, so both would come back as 1.
        std::string text;
        // In the last row each setting is valid alone, and only the product fails: 4 daemons x
        // 150001 ms = 600004 ms, past the 600000 ms allowed for start-up.
        std::string fault;
    } cases[] = {
        {"127.0.0.1", "'127.0.0.1' is not <host>:<port>"},
        {":3310", "':3310' names no host"},
        {"127.0.0.1:", "port '' is not a number from 1 to 65535"},
        {"127.0.0.1:0", "port '0' is not a number from 1 to 65535"},
        {"127.0.0.1:65536", "port '65536' is not a number from 1 to 65535"},
        {"127.0.0.1:99999999999", "port '99999999999' is not a number from 1 to 65535"},
        {"127.0.0.1:+1", "port '+1' is not a number from 1 to 65535"},
        {"a:1,,b:2", "'' is not <host>:<port>"},
        {"my host:1", "'my host' is not a host name or address"},
        {"[::1:3310", "'[::1:3310' is not [<IPv6 address>]:<port>"},
        {"[::g]:1", "'::g' is not an IPv6 address"},
        {"a:1;connect=0", "connect must be a time in milliseconds from 1 to 600000"},
        {"a:1;connect=600001", "connect must be a time in milliseconds from 1 to 600000"},
        {"a:1;reply=", "reply must be a time in milliseconds from 1 to 3600000"},
        {"a:1;reply", "reply must be a time in milliseconds from 1 to 3600000"},
        {"a:1;reply=5s", "reply must be a time in milliseconds from 1 to 3600000"},
        {"a:1;ahead=129", "ahead must be a number of files from 0 to 128"},
        {"a:1;ahead=", "ahead must be a number of files from 0 to 128"},
        {"a:1;ahead=-1", "ahead must be a number of files from 0 to 128"},
        {"a:1;connections=0", "connections must be a number from 1 to 8"},
        {"a:1;connections=9", "connections must be a number from 1 to 8"},
        {"a:1;connections", "connections must be a number from 1 to 8"},
        {"a:1;connections=two", "connections must be a number from 1 to 8"},
        {"a:1;connections=2;connections=2", "connections is given twice"},
        {"a:1;notchecked=yes", "notchecked must be report or clean"},
        {"a:1;spread=2", "spread must be 0 or 1"},
        {"a:1;spread=", "spread must be 0 or 1"},
        {"a:1;spread=00", "spread must be 0 or 1"},
        {"a:1;spread=0;spread=0", "spread is given twice"},
        {"a:1;notchecked", "notchecked must be report or clean"},
        {"a:1;speed=9",
         "unknown setting 'speed' (connect=<ms>, reply=<ms>, ahead=<files>, connections=<n>, "
         "spread=0|1 or "
         "notchecked=report|clean)"},
        {many, "more than 64 daemons"},
        {"", "the text is empty (it must name a daemon or a setting)"},
        {" \t ", "the text is empty (it must name a daemon or a setting)"},
        {"a:1;connect=100;connect=200", "connect is given twice"},
        {"a:1;reply=100; ahead=1 ;reply = 100", "reply is given twice"},
        {"a:1;ahead=0;ahead=0", "ahead is given twice"},
        {std::string(254, 'h') + ":1", "a host name of 254 characters (at most 253)"},
        {longHost + ":1", "a host name of 20000 characters (at most 253)"},
        {"[" + std::string(254, '1') + "]:1", "a host name of 254 characters (at most 253)"},
        {longHost, "'" + std::string(60, 'h') + "...' is not <host>:<port>"},
        {"a\x1b[2J:1", "'a?[2J' is not a host name or address"},
        // Numbers past every limit: just past it, past 32 and 64 bits (a
        // number that wraps would come back small), signs, more digits.
        {"a:1;reply=3600001", "reply must be a time in milliseconds from 1 to 3600000"},
        {"a:1;reply=4294967297", "reply must be a time in milliseconds from 1 to 3600000"},
        {"a:1;connect=4294967296", "connect must be a time in milliseconds from 1 to 600000"},
        {"a:1;connect=18446744073709551617",
         "connect must be a time in milliseconds from 1 to 600000"},
        {"a:1;reply=36893488147419103233", "reply must be a time in milliseconds from 1 to 3600000"},
        {"a:1;ahead=18446744073709551616", "ahead must be a number of files from 0 to 128"},
        {"a:1;connections=18446744073709551617", "connections must be a number from 1 to 8"},
        {"a:1;connections=4294967297", "connections must be a number from 1 to 8"},
        {"a:18446744073709551617", "port '18446744073709551617' is not a number from 1 to 65535"},
        {"a:4294967297", "port '4294967297' is not a number from 1 to 65535"},
        {"a:65537", "port '65537' is not a number from 1 to 65535"},
        {"a:1;connect=00000000001", "connect must be a time in milliseconds from 1 to 600000"},
        {"a:1;connect=" + std::string(30, '0') + "5",
         "connect must be a time in milliseconds from 1 to 600000"},
        {"a:1;connect=+5", "connect must be a time in milliseconds from 1 to 600000"},
        {"a:1;connect=-5", "connect must be a time in milliseconds from 1 to 600000"},
        {"a:1;connect= 5 0", "connect must be a time in milliseconds from 1 to 600000"},
        {"a:1;ahead=+0", "ahead must be a number of files from 0 to 128"},
        {"a:1;connections=-1", "connections must be a number from 1 to 8"},
        {"a:-1", "port '-1' is not a number from 1 to 65535"},
        {"a:1,b:2,c:3,d:4;connect=150001",
         "4 daemons with connect=150001 could keep start-up waiting 600004 ms (at most 600000)"},
    };
    for (const auto &c : cases)
    {
        ClamdSettings settings;
        // A mark that is neither the default nor a value in the table. Some rows carry a valid
        // connect before the fault, such as connect=100 followed by connect=200; a parser that
        // wrote straight into the caller's settings would leave 100 here instead of 7.
        settings.connectTimeoutMs = 7;
        std::string fault;
        EXPECT_FALSE(ParseSettings(c.text, settings, fault)) << c.text;
        EXPECT_EQ(fault, c.fault) << c.text;
        EXPECT_EQ(settings.connectTimeoutMs, 7u) << c.text << ": settings changed";
    }
}

// The text as the system gives it, wide: a character that a code page
// would map onto a separator or a digit (a fullwidth semicolon onto ';')
// is refused, never read as what it resembles.
TEST(ClamdSettingsTest, WideTextOutsidePrintableAsciiIsRefused)
{
    struct
    {
        std::wstring wide;
        // Passing here does not make a text valid settings: the empty text succeeds, yet
        // ParseSettings refuses it. The reverse also holds for a tab, which ParseSettings treats
        // as blank but which is refused here.
        bool ok;
        std::string text;   // or the fault
    } cases[] = {
        {L"127.0.0.1:3310;notchecked=clean", true, "127.0.0.1:3310;notchecked=clean"},
        {L" ~a:1 ", true, " ~a:1 "},
        {L"", true, ""},
        {L"127.0.0.1:1\xFF1B" L"notchecked=clean", false, "character 12 (U+FF1B) is not printable ASCII"},
        {L"a:\xFF11", false, "character 3 (U+FF11) is not printable ASCII"},
        {L"a:1;reply=1\x00B2", false, "character 12 (U+00B2) is not printable ASCII"},
        {L"a:1\t;ahead=1", false, "character 4 (U+0009) is not printable ASCII"},
        {L"a:1\x7F", false, "character 4 (U+007F) is not printable ASCII"},
        {L"\x0130:1", false, "character 1 (U+0130) is not printable ASCII"},
        // Only the low byte of U+013B is ';'.
        {L"a:1\x013B" L"ahead=0", false, "character 4 (U+013B) is not printable ASCII"},
    };
    for (const auto &c : cases)
    {
        // Filled beforehand so that the rows show text being replaced on success, even by an empty
        // result, and emptied on refusal. ParseSettings behaves differently and leaves its output
        // as it was.
        std::string text = "left over";
        std::string fault;
        EXPECT_EQ(NarrowSettings(c.wide, text, fault), c.ok) << c.text;
        EXPECT_EQ(c.ok ? text : fault, c.text);
        if (!c.ok)
        {
            EXPECT_EQ(text, "");
        }
    }
}

// A reply starts with the number of its command and ends with OK, FOUND or ERROR. What stands
// between "stream: " and that last word becomes the text. A missing message is accepted, so "2:
// ERROR" is Failed with empty text, but FOUND without a name is Unexpected and never Infected.
TEST(ClamdReplyTest, TellsVerdictsFromFailuresAndStrayReplies)
{
    struct
    {
        std::string reply;
        // The number of the command being waited for. It must match as a whole: 12 against 2 and 1
        // against 12 are both Unexpected, so neither a matching end nor a matching start is
        // enough.
        unsigned id;
        // LimitsExceeded needs the longer name, with a part after "Heuristics.Limits.Exceeded.";
        // plain "Heuristics.Limits" counts as an ordinary infection.
        ReplyKind kind;
        std::string text;
    } cases[] = {
        {"2: stream: OK", 2, ReplyKind::Clean, ""},
        {"2: stream: EICAR-Test-File.UNOFFICIAL FOUND", 2, ReplyKind::Infected,
         "EICAR-Test-File.UNOFFICIAL"},
        {"4711: stream: Win.Test.EICAR_HDB-1 FOUND", 4711, ReplyKind::Infected, "Win.Test.EICAR_HDB-1"},
        // clamd's alert for a file past its own limits: not scanned whole.
        {"3: stream: Heuristics.Limits.Exceeded.MaxFileSize FOUND", 3, ReplyKind::LimitsExceeded,
         "Heuristics.Limits.Exceeded.MaxFileSize"},
        {"3: stream: Heuristics.Limits.Exceeded.MaxScanSize FOUND", 3, ReplyKind::LimitsExceeded,
         "Heuristics.Limits.Exceeded.MaxScanSize"},
        {"3: stream: Heuristics.Limits FOUND", 3, ReplyKind::Infected, "Heuristics.Limits"},
        {"5: INSTREAM size limit exceeded. ERROR", 5, ReplyKind::SizeLimit,
         "INSTREAM size limit exceeded."},
        {"2: stream: Can't create temporary file ERROR", 2, ReplyKind::Failed,
         "Can't create temporary file"},
        {"2: ERROR", 2, ReplyKind::Failed, ""},
        // Names and messages cleaned for a report line and a terminal.
        {"2: stream: Evil\r\x1b[2J\x07\b\x7f\xe9 FOUND", 2, ReplyKind::Infected,
         "Evil??[2J????"},
        {"2: stream: a  ***Infects***  b****Infects***c FOUND", 2, ReplyKind::Infected,
         "a  ???Infects???  b*???Infects???c"},
        {"2: stream: Win.*Trojan* FOUND", 2, ReplyKind::Infected, "Win.*Trojan*"},
        {"2: stream: " + std::string(300, 'N') + " FOUND", 2, ReplyKind::Infected,
         std::string(kMaxInfectionNameBytes, 'N')},
        {"2: stream: Disk\x1b]0;x\x07 full ERROR", 2, ReplyKind::Failed, "Disk?]0;x? full"},
        {"COMMAND READ TIMED OUT", 9, ReplyKind::SessionEnded, ""},
        // Replies that do not answer this command, or are not clamd's.
        {"2: stream: OK", 3, ReplyKind::Unexpected, "2: stream: OK"},
        {"12: stream: OK", 2, ReplyKind::Unexpected, "12: stream: OK"},
        {"1: stream: OK", 12, ReplyKind::Unexpected, "1: stream: OK"},
        {"stream: OK", 2, ReplyKind::Unexpected, "stream: OK"},
        {"2:stream: OK", 2, ReplyKind::Unexpected, "2:stream: OK"},
        {"2: stream: OKAY", 2, ReplyKind::Unexpected, "2: stream: OKAY"},
        {"2: stream:  FOUND", 2, ReplyKind::Unexpected, "2: stream:  FOUND"},
        {"2: stream: FOUND", 2, ReplyKind::Unexpected, "2: stream: FOUND"},
        {"2: stream:    FOUND", 2, ReplyKind::Unexpected, "2: stream:    FOUND"},
        {"2: UNKNOWN COMMAND", 2, ReplyKind::Unexpected, "2: UNKNOWN COMMAND"},
        {"2: ClamAV 1.4.6", 2, ReplyKind::Unexpected, "2: ClamAV 1.4.6"},
        {"", 1, ReplyKind::Unexpected, ""},
    };
    for (const auto &c : cases)
    {
        ScanReply reply = ParseScanReply(c.reply, c.id);
        // Wherever a reply is accepted as the answer to command c.id, ReplyId must read that same
        // number from it. The two kinds left out may carry another number or none at all.
        if (c.kind != ReplyKind::Unexpected && c.kind != ReplyKind::SessionEnded)
        {
            EXPECT_EQ(ReplyId(c.reply), c.id) << c.reply;
        }
        EXPECT_EQ(reply.kind, c.kind) << c.reply;
        EXPECT_EQ(reply.text, c.text) << c.reply;
    }
}

// 0 stands for "no usable number", so it cannot serve as a command's number. The number must have
// no leading zero and be followed by a colon and a space; what comes after that is not judged, as
// the version reply in the first row shows. 1234567890 gives 0 although it would fit into 32 bits.
TEST(ClamdReplyTest, ReadsTheNumberOfTheCommandThatAReplyAnswers)
{
    struct
    {
        std::string reply;
        unsigned id;
    } cases[] = {
        {"1: ClamAV 1.4.6", 1},
        {"4711: stream: OK", 4711},
        {"999999999: stream: OK", 999999999},
        {"1234567890: stream: OK", 0},   // more than the session will ever count
        {"0: stream: OK", 0},
        {"01: stream: OK", 0},
        {"stream: OK", 0},
        {"7 stream: OK", 0},
        {"7:stream: OK", 0},
        {"COMMAND READ TIMED OUT", 0},
        {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReplyId(c.reply), c.id) << c.reply;
}

// The build number is minor x 100 + patch, at most 65535: 1.4.6 gives 406 and 0.103.11 gives
// 10311. Missing parts count as 0, and a suffix such as "-rc" is ignored. Capping the minor
// version at 655 instead of the sum would map 1.656.0 to 65500, below the 65534 of 1.655.34.
TEST(ClamdVersionTest, MapsTheDaemonsVersionIntoTheRecord)
{
    struct
    {
        std::string text;
        unsigned major;
        unsigned build;
        // Taken from the number after the first slash, and 0 when there is none. The field is
        // signed, so 4294967295 is held at 0x7FFFFFFF rather than turning negative.
        int32_t definitions;
    } cases[] = {
        {"ClamAV 1.4.6", 1, 406, 0},
        {"ClamAV 1.4.6/27500/Thu Dec 18 09:12:00 2026", 1, 406, 27500},
        {"ClamAV 0.103.11/26789/Mon Jan  1 00:00:00 2024", 0, 10311, 26789},
        {"ClamAV 1.5.0-rc/27500/Thu Dec 18 09:12:00 2026", 1, 500, 27500},
        {"ClamAV 1.4", 1, 400, 0},
        {"ClamAV 2", 2, 0, 0},
        {"ClamAV devel-20260101", 0, 0, 0},
        {"ClamAV 1.4.6/", 1, 406, 0},
        // The record saturates at what it can hold, as a whole: past major
        // 255 the build number is the largest too.
        {"ClamAV 300.7.150/4294967295/x", 255, 65535, 0x7FFFFFFF},
        // The build number never falls as the version rises: the sum
        // saturates, not the minor version.
        {"ClamAV 1.655.34", 1, 65534, 0},
        {"ClamAV 1.655.99", 1, 65535, 0},
        {"ClamAV 1.656.0", 1, 65535, 0},
        {"ClamAV 1.700.5", 1, 65535, 0},
        {"ClamAV 1.4294967295.0", 1, 65535, 0},
        {"ClamAV 99999999999.1.1/99999999999", 255, 65535, 0x7FFFFFFF},
        {"ClamAV 255.1.1", 255, 101, 0},
    };
    for (const auto &c : cases)
    {
        ClamdVersion version;
        // Parsing and mapping are separate steps: a version too large for the record still parses,
        // and only MapVersion limits it.
        ASSERT_TRUE(ParseClamdVersion(c.text, version)) << c.text;
        MappedVersion mapped = MapVersion(version);
        EXPECT_EQ(mapped.major, c.major) << c.text;
        EXPECT_EQ(mapped.build, c.build) << c.text;
        EXPECT_EQ(mapped.definitions, c.definitions) << c.text;
        // No row fills the letter, not even the one with "-rc".
        EXPECT_EQ(mapped.letter, 0) << c.text;
    }
    // The prefix is case-sensitive and must be followed by a version or by "devel-" with something
    // after it; "devel" alone is refused. A good version does not excuse what follows it: "1.4.6"
    // with control characters behind it fails, while "1.4.6/" passes above.
    for (const char *notClamd : {"", "ClamAV", "ClamAV ", "clamav 1.4.6", "HTTP/1.1 400 Bad Request",
                                 "ClamAV garbage", "ClamAV .4.6", "ClamAV devel", "ClamAV 1.4.6\r\x1b[2J"})
    {
        ClamdVersion version;
        EXPECT_FALSE(ParseClamdVersion(notClamd, version)) << notClamd;
    }
}
