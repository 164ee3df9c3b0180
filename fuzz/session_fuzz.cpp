// A clamd session against a daemon whose bytes come from the input, cut
// into receives of any size, with pauses, timeouts and a connection that
// closes or stops taking data, on the stand-in clock. What the session
// sends frames each file whole; a verdict it gives is what the one whole
// reply to that command says, and comes only while every reply read so
// far answered a command sent, once, with a number; no call waits past
// its limit, no reply is read past its bound, and a reply that trickles
// in one byte a receive costs time in proportion to its length.
#include "check.h"
#include "engines/clamd/session.h"
#include "fuzz/stand-in/stand_in.h"
#include "fuzz/stand-in/stand_in_socket.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <time.h>

#include <set>
#include <vector>

namespace {

// One reply put together and one read of 4 KiB on top: no more of a
// reply is read before the session gives it up.
constexpr size_t kReplyBound = kMaxReplyBytes + 4096;

// How long a stream that could not be sent whole may wait on for an
// answer that the daemon gave before it closed.
constexpr ULONGLONG kLateReplyMs = 1000;

// The slice of a wait for a verdict, between two looks for the others.
constexpr unsigned kSliceMs = 5;

// The processor time a receive may cost, with what the session does with
// it, when there are many: a generous bound.
constexpr uint64_t kCpuNanosecondsPerReceive = 20000;

// A reply in what the daemon sent: its bytes up to its zero or line feed,
// which is at end.
struct Frame
{
    std::string text;
    size_t end;
};

std::vector<Frame> Frames(const std::string &stream)
{
    std::vector<Frame> frames;
    size_t start = 0;
    for (size_t i = 0; i < stream.size(); ++i)
        if (stream[i] == '\0' || stream[i] == '\n')
        {
            frames.push_back(Frame{stream.substr(start, i - start), i});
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

// The bytes after the last whole reply among the first delivered.
size_t TailBytes(const std::string &stream, size_t delivered)
{
    size_t last = stream.find_last_of(std::string("\0\n", 2), delivered == 0 ? 0 : delivered - 1);
    return last == std::string::npos || delivered == 0 ? delivered : delivered - last - 1;
}

// A verdict on command id, given when delivered bytes had come in: every
// whole reply among them (after the version, up to one that ends the
// session) answers a command sent, once, with a number, is within its
// bound, and the one to id says the verdict.
void CheckVerdict(const std::vector<Frame> &frames, size_t delivered, unsigned lastId, unsigned id,
                  const ScanReply &reply)
{
    std::set<unsigned> answered;
    const Frame *own = nullptr;
    for (size_t i = 1; i < frames.size() && frames[i].end < delivered; ++i)
    {
        const std::string &text = frames[i].text;
        FUZZ_CHECK(text.size() <= kReplyBound, "no verdict comes after a reply past the bound");
        const unsigned answers = ReplyId(text);
        if (answers == 0)
        {
            FUZZ_CHECK(ParseScanReply(text, 0).kind == ReplyKind::SessionEnded,
                       "no verdict comes after a reply without a command's number");
            break;   // the session ended: what follows is not read
        }
        FUZZ_CHECK(answers >= 2 && answers <= lastId, "no verdict comes after a reply to a command not sent");
        FUZZ_CHECK(answered.insert(answers).second, "no verdict comes after a second reply to a command");
        if (answers == id)
            own = &frames[i];
        // The daemon closes the connection after this reply.
        if (ParseScanReply(text, answers).kind == ReplyKind::SizeLimit)
            break;
    }
    FUZZ_CHECK(own, "a verdict answers a whole reply to its own command");
    const ScanReply said = ParseScanReply(own->text, id);
    FUZZ_CHECK(said.kind == reply.kind && said.text == reply.text, "the verdict is what that reply says");
}

uint64_t ThreadCpuNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static StreamBuffer buffer;
    FuzzedDataProvider input(data, size);
    stand_in::Peer &peer = stand_in::ThePeer();
    peer = stand_in::Peer();
    stand_in::ResetClock();
    ClamdSettings settings;
    const int daemon = input.ConsumeIntegralInRange<int>(0, 31);
    peer.connectError = daemon == 0 ? WSAECONNREFUSED : 0;
    if (daemon >= 16)
        settings.replyTimeoutMs = static_cast<uint32_t>(daemon - 15) * 1000;
    peer.endError = input.ConsumeBool() ? WSAETIMEDOUT : 0;
    const int sends = input.ConsumeIntegralInRange<int>(0, 7);
    if (sends == 0 || sends == 7)
    {
        peer.sendLimit = input.ConsumeIntegralInRange<size_t>(0, 200);
        peer.sendsStall = sends == 7;
    }
    std::vector<stand_in::File> files(input.ConsumeIntegralInRange<size_t>(0, 4));
    for (stand_in::File &file : files)
    {
        file.bytes = input.ConsumeRandomLengthString(64);
        if (input.ConsumeIntegralInRange<int>(0, 15) == 0)
            file.failAt = 0;
    }
    const std::string order = input.ConsumeRandomLengthString(16);   // which command to await next
    const std::string stream = input.ConsumeRemainingBytesAsString();
    std::string delivered;   // what the receives can hand out, in order
    for (size_t at = 0; at < stream.size();)
    {
        // A piece's length from its own first byte; 0 is a pause of 400 ms
        // for each 40 of the byte, one that outlasts any wait for a zero.
        const uint8_t first = uint8_t(stream[at]);
        size_t length = std::min<size_t>(stream.size() - at, first % 40);
        stand_in::Piece piece;
        piece.bytes = stream.substr(at, length);
        if (length == 0)
            piece.pauseMs = first == 0 ? stand_in::Piece::kNever : ULONGLONG(first / 40) * 400;
        delivered += piece.bytes;
        peer.pieces.push_back(piece);
        at += length ? length : 1;
    }
    const std::vector<Frame> frames = Frames(delivered);
    // Each call keeps to its limit on the stand-in clock, and no reply is
    // read on past its bound.
    auto within = [&](ULONGLONG since, ULONGLONG limitMs) {
        FUZZ_CHECK(GetTickCount64() - since <= limitMs, "a call keeps to its limit");
        FUZZ_CHECK(TailBytes(delivered, peer.delivered) <= kReplyBound, "no reply is read past its bound");
    };
    const uint64_t cpuStart = ThreadCpuNanoseconds();

    ClamdSession session;
    std::string reason;
    ULONGLONG since = GetTickCount64();
    const bool opened = session.Open(DaemonAddress{"127.0.0.1", "3310"}, settings, reason);
    within(since, settings.connectTimeoutMs);
    if (!opened)
    {
        FUZZ_CHECK(!reason.empty(), "a failed open says why");
        return 0;
    }
    FUZZ_CHECK(!frames.empty() && frames[0].text.compare(0, 10, "1: ClamAV ") == 0,
               "a session opens on the daemon's version");
    const std::string opening("zIDSESSION\0zVERSION", sizeof "zIDSESSION\0zVERSION");
    FUZZ_CHECK(peer.sent.compare(0, opening.size(), opening) == 0, "it opens with zIDSESSION and zVERSION");

    std::vector<unsigned> ids;
    unsigned lastId = 1;   // the highest number a command sent may have
    bool streamsWhole = peer.sendLimit == SIZE_MAX;   // no send cut short
    for (stand_in::File &file : files)
    {
        since = GetTickCount64();
        SendOutcome outcome = session.Send(file.Handle(), static_cast<LONGLONG>(file.bytes.size()),
                                           buffer, settings.replyTimeoutMs);
        within(since, settings.replyTimeoutMs + kLateReplyMs);
        ++lastId;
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
        since = GetTickCount64();
        // In slices, taking what came between them, as the pool does while
        // it sends more files ahead.
        const Deadline deadline(settings.replyTimeoutMs);
        ClamdSession::Awaited awaited;
        while ((awaited = session.Await(id, deadline, kSliceMs, reply)) ==
               ClamdSession::Awaited::NotYet)
            session.Collect();
        within(since, settings.replyTimeoutMs);
        if (awaited != ClamdSession::Awaited::Replied)
        {
            FUZZ_CHECK(!session.Failure().empty(), "a missing verdict says why");
            continue;
        }
        FUZZ_CHECK(reply.kind == ReplyKind::Clean || reply.kind == ReplyKind::Infected ||
                       reply.kind == ReplyKind::LimitsExceeded || reply.kind == ReplyKind::Failed ||
                       reply.kind == ReplyKind::SizeLimit,
                   "a verdict is a scan's reply");
        FUZZ_CHECK(session.Failure().compare(0, 14, "protocol fault") != 0,
                   "no verdict comes after a protocol fault");
        CheckVerdict(frames, peer.delivered, lastId, id, reply);
    }
    // A reply that trickles in costs time in proportion to its length: a
    // receive costs well under a microsecond here, and searching the reply
    // from its start again after each one, hundreds at 64 KiB.
    if (peer.receives >= 20000)
        FUZZ_CHECK((ThreadCpuNanoseconds() - cpuStart) / peer.receives <= kCpuNanosecondsPerReceive,
                   "a reply that trickles in is searched once");
    return 0;
}
