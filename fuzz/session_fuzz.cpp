// A clamd session against a daemon whose bytes come from the input, cut
// into receives of any size, with timeouts and a connection that closes
// or stops taking data. What the session sends frames each file whole;
// a verdict it gives is one that a whole reply frame of the daemon's,
// answering that command, says.
#include "check.h"
#include "clamdengine/session.h"
#include "fuzz/stand-in/stand_in.h"
#include "fuzz/stand-in/stand_in_socket.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

namespace {

// The replies in what the daemon sent: each up to its zero or line feed.
std::vector<std::string> Frames(const std::string &stream)
{
    std::vector<std::string> frames;
    size_t start = 0;
    for (size_t i = 0; i < stream.size(); ++i)
        if (stream[i] == '\0' || stream[i] == '\n')
        {
            frames.push_back(stream.substr(start, i - start));
            start = i + 1;
        }
    return frames;
}

// Takes one zINSTREAM and its chunks off the front of sent; false when
// it is not there whole.
bool TakeStream(std::string &sent, std::string &content)
{
    const std::string command("zINSTREAM", sizeof "zINSTREAM");
    if (sent.compare(0, command.size(), command) != 0)
        return false;
    size_t at = command.size();
    content.clear();
    for (;;)
    {
        if (sent.size() < at + 4)
            return false;
        const uint32_t length = uint32_t(uint8_t(sent[at])) << 24 | uint32_t(uint8_t(sent[at + 1])) << 16 |
                                uint32_t(uint8_t(sent[at + 2])) << 8 | uint8_t(sent[at + 3]);
        at += 4;
        if (length == 0)
            break;
        if (sent.size() - at < length)
            return false;
        content.append(sent, at, length);
        at += length;
    }
    sent.erase(0, at);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static StreamBuffer buffer;
    FuzzedDataProvider input(data, size);
    stand_in::Peer &peer = stand_in::ThePeer();
    peer = stand_in::Peer();
    peer.connectError = input.ConsumeIntegralInRange<int>(0, 31) == 0 ? WSAECONNREFUSED : 0;
    peer.endError = input.ConsumeBool() ? WSAETIMEDOUT : 0;
    if (input.ConsumeIntegralInRange<int>(0, 7) == 0)
        peer.sendLimit = input.ConsumeIntegralInRange<size_t>(0, 200);
    std::vector<stand_in::File> files(input.ConsumeIntegralInRange<size_t>(0, 4));
    for (stand_in::File &file : files)
    {
        file.bytes = input.ConsumeRandomLengthString(64);
        if (input.ConsumeIntegralInRange<int>(0, 15) == 0)
            file.failAt = 0;
    }
    const std::string order = input.ConsumeRandomLengthString(16);   // which command to await next
    const std::string stream = input.ConsumeRemainingBytesAsString();
    for (size_t at = 0; at < stream.size();)
    {
        // A piece's length from its own first byte: 0 is a wait that timed out.
        size_t length = std::min<size_t>(stream.size() - at, uint8_t(stream[at]) % 40);
        peer.pieces.push_back(stream.substr(at, length));
        at += length ? length : 1;
    }
    const std::vector<std::string> frames = Frames(stream);

    ClamdSession session;
    ClamdSettings settings;
    std::string reason;
    if (!session.Open(DaemonAddress{"127.0.0.1", "3310"}, settings, reason))
    {
        FUZZ_CHECK(!reason.empty(), "a failed open says why");
        return 0;
    }
    FUZZ_CHECK(!frames.empty() && frames[0].compare(0, 10, "1: ClamAV ") == 0,
               "a session opens on the daemon's version");
    const std::string opening("zIDSESSION\0zVERSION", sizeof "zIDSESSION\0zVERSION");
    FUZZ_CHECK(peer.sent.compare(0, opening.size(), opening) == 0, "it opens with zIDSESSION and zVERSION");

    std::vector<unsigned> ids;
    bool streamsWhole = peer.sendLimit == SIZE_MAX;   // no send cut short
    for (stand_in::File &file : files)
    {
        SendOutcome outcome = session.Send(file.Handle(), static_cast<LONGLONG>(file.bytes.size()), buffer);
        if (outcome.kind != SendOutcome::Kind::Sent)
        {
            streamsWhole = false;
            continue;
        }
        ids.push_back(outcome.id);
        if (!streamsWhole)
            continue;
        std::string content;
        std::string rest = peer.sent.substr(opening.size());
        // Every stream sent whole so far, in order, holds its file.
        for (size_t i = 0; i < ids.size(); ++i)
        {
            FUZZ_CHECK(TakeStream(rest, content), "a stream that was sent is framed whole");
            if (i + 1 == ids.size())
                FUZZ_CHECK(content == file.bytes, "the stream holds the file");
        }
    }
    for (size_t i = 0; i < ids.size(); ++i)
    {
        const unsigned id = ids[order.empty() ? i : uint8_t(order[i % order.size()]) % ids.size()];
        if (!order.empty() && uint8_t(order[i % order.size()]) >= 0xF0)
        {
            session.Abandon(id);
            continue;
        }
        ScanReply reply;
        if (!session.Await(id, reply))
            continue;
        FUZZ_CHECK(reply.kind == ReplyKind::Clean || reply.kind == ReplyKind::Infected ||
                       reply.kind == ReplyKind::Failed || reply.kind == ReplyKind::SizeLimit,
                   "a verdict is a scan's reply");
        bool framed = false;
        for (const std::string &frame : frames)
        {
            ScanReply said = ParseScanReply(frame, id);
            framed = framed || (said.kind == reply.kind && said.text == reply.text &&
                                frame.compare(0, std::to_string(id).size() + 2, std::to_string(id) + ": ") == 0);
        }
        FUZZ_CHECK(framed, "the verdict is what a whole reply to that command says");
    }
    return 0;
}
