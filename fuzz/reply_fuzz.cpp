// clamd's replies: what a reply is taken for must agree with its bytes,
// and a reply built from any name reads back as that name.
#include "check.h"
#include "clamdengine/reply_parser.h"

#include <fuzzer/FuzzedDataProvider.h>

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
        FUZZ_CHECK(!parsed.text.empty(), "an infection has a name");
        FUZZ_CHECK(reply == prefix + "stream: " + parsed.text + " FOUND", "the name is the reply's");
        break;
    case ReplyKind::Failed:
    case ReplyKind::SizeLimit:
        FUZZ_CHECK(answersId, "a failure answers the command");
        FUZZ_CHECK(reply.size() >= 5 && reply.compare(reply.size() - 5, 5, "ERROR") == 0,
                   "a failure ends in ERROR");
        FUZZ_CHECK(reply.find(parsed.text) != std::string::npos, "its message is the reply's");
        break;
    case ReplyKind::SessionEnded:
        FUZZ_CHECK(reply == "COMMAND READ TIMED OUT", "the daemon's own words");
        break;
    case ReplyKind::Unexpected:
        FUZZ_CHECK(parsed.text == reply, "an unexpected reply is kept whole for the message");
        break;
    }

    // Any name the daemon gives comes back unchanged.
    std::string name = reply.substr(0, 200);
    if (!name.empty())
    {
        ScanReply found = ParseScanReply(prefix + "stream: " + name + " FOUND", id);
        FUZZ_CHECK(found.kind == ReplyKind::Infected && found.text == name, "the name read back");
    }
    return 0;
}
