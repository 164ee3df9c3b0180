// clamd's replies: what a reply is taken for must agree with its bytes,
// and a reply built from any name reads back as that name, cleaned: only
// printable ASCII, no report separator, cut short.
#include "check.h"
#include "contract/status_texts.h"
#include "engines/clamd/reply_parser.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

// A text the parser gives out: fit for a report line and a terminal.
bool IsClean(const std::string &text)
{
    return IsPrintableAscii(text) && text.size() <= kMaxInfectionNameBytes &&
           text.find(kInfectsMark) == std::string::npos;
}

// Whether text is in reply, where a '?' of text stands for any byte.
bool HoldsCleaned(const std::string &reply, const std::string &text)
{
    for (size_t at = 0; at + text.size() <= reply.size(); ++at)
    {
        size_t i = 0;
        while (i < text.size() && (text[i] == '?' || text[i] == reply[at + i]))
            ++i;
        if (i == text.size())
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const unsigned id = input.ConsumeIntegralInRange<unsigned>(1, input.ConsumeBool() ? 20 : 999999999);
    const bool withId = input.ConsumeBool();
    std::string reply = input.ConsumeRemainingBytesAsString();
    if (withId)
        reply = std::to_string(id) + ": " + reply;

    const std::string prefix = std::to_string(id) + ": ";
    const bool answersId = reply.compare(0, prefix.size(), prefix) == 0;
    std::string text;
    FUZZ_CHECK(StripReplyId(reply, id, text) == answersId, "a reply answers the id it begins with");
    if (answersId)
        FUZZ_CHECK(prefix + text == reply, "stripping takes off the id alone");

    const unsigned replyId = ReplyId(reply);
    if (replyId != 0)
        FUZZ_CHECK(StripReplyId(reply, replyId, text), "the id read is the one it begins with");
    if (answersId)
        FUZZ_CHECK(replyId == id, "the id it begins with is read");

    ScanReply parsed = ParseScanReply(reply, id);
    switch (parsed.kind)
    {
    case ReplyKind::Clean:
        FUZZ_CHECK(reply == prefix + "stream: OK", "clean only for stream: OK");
        break;
    case ReplyKind::Infected:
    case ReplyKind::LimitsExceeded:
    {
        const std::string head = prefix + "stream: ";
        FUZZ_CHECK(reply.size() > head.size() + 6 && reply.compare(0, head.size(), head) == 0 &&
                       reply.compare(reply.size() - 6, 6, " FOUND") == 0,
                   "an infection is stream: <name> FOUND");
        const std::string name = reply.substr(head.size(), reply.size() - head.size() - 6);
        FUZZ_CHECK(name.find_first_not_of(' ') != std::string::npos, "an infection has a name");
        FUZZ_CHECK(IsClean(parsed.text) && parsed.text.size() == std::min(name.size(), kMaxInfectionNameBytes) &&
                       HoldsCleaned(name.substr(0, parsed.text.size()), parsed.text),
                   "the name is the reply's, cleaned");
        FUZZ_CHECK((parsed.kind == ReplyKind::LimitsExceeded) ==
                       (name.compare(0, 26, "Heuristics.Limits.Exceeded") == 0),
                   "the alert of clamd's own limits is no infection");
        break;
    }
    case ReplyKind::Failed:
    case ReplyKind::SizeLimit:
        FUZZ_CHECK(answersId, "a failure answers the command");
        FUZZ_CHECK(reply.size() >= 5 && reply.compare(reply.size() - 5, 5, "ERROR") == 0,
                   "a failure ends in ERROR");
        FUZZ_CHECK(IsClean(parsed.text) && HoldsCleaned(reply, parsed.text), "its message is the reply's, cleaned");
        break;
    case ReplyKind::SessionEnded:
        FUZZ_CHECK(reply == "COMMAND READ TIMED OUT", "the daemon's own words");
        break;
    case ReplyKind::Unexpected:
        FUZZ_CHECK(parsed.text == reply, "an unexpected reply is kept whole for the message");
        break;
    }

    // Any name the daemon gives but a blank one is an infection, read back
    // cleaned; a name that is clean already comes back unchanged.
    std::string name = reply.substr(0, 300);
    if (!name.empty())
    {
        ScanReply found = ParseScanReply(prefix + "stream: " + name + " FOUND", id);
        const bool blank = name.find_first_not_of(' ') == std::string::npos;
        FUZZ_CHECK((found.kind == ReplyKind::Infected || found.kind == ReplyKind::LimitsExceeded) == !blank,
                   "a name but a blank one is a finding");
        if (!blank)
        {
            FUZZ_CHECK(found.text == CleanInfectionName(name), "the name read back, cleaned");
            if (IsClean(name))
                FUZZ_CHECK(found.text == name, "a clean name reads back unchanged");
        }
    }
    return 0;
}
