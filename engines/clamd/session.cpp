#include "engines/clamd/session.h"
#include "common/printable.h"

#include <cstring>

namespace {

// zINSTREAM with its zero; a chunk's length follows it in the first send.
const char kInstream[] = "zINSTREAM";
constexpr size_t kCommandBytes = sizeof kInstream;
constexpr size_t kLengthBytes = 4;

const char kOpen[] = "zIDSESSION\0zVERSION";   // both with their zeros
const char kEnd[] = "zEND";

// What ends a reply: a zero in a session, a line feed for the few that
// the daemon sends outside one.
const std::string kTerminators("\0\n", 2);

// ReadReply's own failures, beside Winsock's errors (all positive).
constexpr int kClosed = -1;    // the daemon closed the connection
constexpr int kTooLong = -2;   // a reply longer than kMaxReplyBytes
constexpr int kUnreadable = -3;   // Stream's: the file could not be read

// How long to look for an answer the daemon gave before it closed the
// connection under a stream (the size limit's reply comes so).
constexpr unsigned kLateReplyMs = 1000;

void PutLength(char *at, DWORD length)
{
    at[0] = static_cast<char>(length >> 24);
    at[1] = static_cast<char>(length >> 16);
    at[2] = static_cast<char>(length >> 8);
    at[3] = static_cast<char>(length);
}

// A reply fit for a message: printable bytes only, cut short.
std::string Printable(const std::string &text)
{
    return PrintableAscii(text, 60);
}

std::string Command(unsigned id)
{
    return "command " + std::to_string(id);
}

} // namespace

StreamBuffer::StreamBuffer() : bytes_(kCommandBytes + kLengthBytes + kChunkBytes + kLengthBytes)
{
    std::memcpy(bytes_.data(), kInstream, kCommandBytes);
}

bool ClamdSession::Open(const DaemonAddress &address, const ClamdSettings &settings,
                        std::string &reason, unsigned limitMs)
{
    End();
    pending_.clear();
    start_ = searched_ = 0;
    owed_.Clear();
    failure_.clear();
    faulted_ = false;
    refusedForSize_ = 0;
    where_ = AddressText(address);
    nextId_ = 1;
    replyTimeoutMs_ = settings.replyTimeoutMs;

    // Connecting, sending and the version's reply, however it trickles
    // in, keep to the connect limit together.
    Deadline deadline(limitMs ? limitMs : settings.connectTimeoutMs);
    int error = socket_.Connect(address.host, address.port, deadline.LeftMs());
    if (error == 0)
        error = socket_.SendAll(kOpen, sizeof kOpen, deadline.LeftMs());
    std::string reply;
    if (error == 0)
        error = ReadReply(reply, deadline);
    if (error != 0)
    {
        reason = error == kClosed    ? std::string("connection closed")
                 : error == kTooLong ? "a reply longer than " + std::to_string(kMaxReplyBytes) +
                                           " bytes"
                                     : DescribeSocketError(error, deadline.LimitMs());
        socket_.Close();
        return false;
    }
    // zIDSESSION has no reply: zVERSION is the session's first command.
    std::string text;
    if (!StripReplyId(reply, nextId_, text) || !ParseClamdVersion(text, version_))
    {
        reason = "unexpected reply '" + Printable(reply) + "'";
        socket_.Close();
        return false;
    }
    ++nextId_;
    return true;
}

void ClamdSession::End()
{
    if (!socket_.IsOpen())
        return;
    socket_.SendAll(kEnd, sizeof kEnd, 0);
    socket_.Close();
}

void ClamdSession::Lose(const std::string &why)
{
    failure_ = why;
    socket_.Close();
    pending_.clear();
    start_ = searched_ = 0;
}

void ClamdSession::Fault(const std::string &what)
{
    Lose("protocol fault from " + where_ + ": " + what);
    faulted_ = true;
    owed_.Clear();
}

std::string ClamdSession::Describe(int error, unsigned limitMs) const
{
    if (error == WSAETIMEDOUT)
        return "clamd at " + where_ + " did not answer within " +
               (limitMs % 1000 == 0 ? std::to_string(limitMs / 1000) + " s"
                                    : std::to_string(limitMs) + " ms");
    if (error == kClosed)
        return "clamd at " + where_ + " ended the session before its answer";
    return "connection to clamd at " + where_ + " lost (" + DescribeSocketError(error, limitMs) +
           ")";
}

int ClamdSession::ReadReply(std::string &reply, const Deadline &deadline)
{
    for (;;)
    {
        // Only the bytes that came since the last look are searched, so a
        // reply that trickles in costs time in proportion to its length.
        size_t end = pending_.find_first_of(kTerminators, searched_);
        if (end != std::string::npos)
        {
            reply.assign(pending_, start_, end - start_);
            start_ = searched_ = end + 1;
            if (start_ == pending_.size())
            {
                pending_.clear();
                start_ = searched_ = 0;
            }
            return 0;
        }
        searched_ = pending_.size();
        if (pending_.size() - start_ > kMaxReplyBytes)
            return kTooLong;
        if (start_ > 0)
        {
            // Each byte moves once at most: start_ stays 0 until its reply ends.
            pending_.erase(0, start_);
            searched_ -= start_;
            start_ = 0;
        }
        char piece[4096];
        size_t received = 0;
        int error = socket_.Receive(piece, sizeof piece, deadline.LeftMs(), received);
        if (error != 0)
            return error;
        if (received == 0)
            return kClosed;
        pending_.append(piece, received);
    }
}

bool ClamdSession::Take(const std::string &reply)
{
    unsigned id = ReplyId(reply);
    if (id == 0)
    {
        if (ParseScanReply(reply, 0).kind == ReplyKind::SessionEnded)
            Lose("clamd at " + where_ + " ended the session");
        else
            Fault("a reply without a command's number: '" + Printable(reply) + "'");
        return false;
    }
    if (owed_.Answered(id, reply) == OwedReplies::Answer::NotOwed)
    {
        Fault(id < nextId_ ? "a second reply to " + Command(id)
                           : "a reply to " + Command(id) + ", which was not sent");
        return false;
    }
    if (ParseScanReply(reply, id).kind == ReplyKind::SizeLimit)
        refusedForSize_ = id;
    return true;
}

bool ClamdSession::TakeReceived()
{
    while (pending_.find_first_of(kTerminators, searched_) != std::string::npos)
    {
        std::string reply;
        ReadReply(reply, Deadline(0));
        if (!Take(reply))
            return false;
    }
    return true;
}

void ClamdSession::Abandon(unsigned id)
{
    owed_.Abandon(id);
}

int ClamdSession::ReadAndTake(const Deadline &deadline, unsigned limitMs)
{
    std::string text;
    int error = ReadReply(text, deadline);
    if (error == WSAETIMEDOUT)
        return error;
    if (error == kTooLong)
        Fault("a reply longer than " + std::to_string(kMaxReplyBytes) + " bytes");
    else if (error != 0)
        Lose(Describe(error, limitMs));
    else if (!Take(text))
        return kClosed;
    return error;
}

bool ClamdSession::Collect(unsigned until)
{
    if (!TakeReceived())
        return false;
    while (socket_.IsOpen() && !owed_.HasReply(until))
    {
        const int error = ReadAndTake(Deadline(0), replyTimeoutMs_);
        if (error == WSAETIMEDOUT)
            return true;
        if (error != 0)
            return false;
    }
    return socket_.IsOpen();
}

bool ClamdSession::TakeKept(unsigned id, ScanReply &reply, Awaited &awaited)
{
    std::string text;
    if (!owed_.Claim(id, text))
        return false;
    awaited = Awaited::Failed;
    // A second reply to the command that came in with this one shows that
    // neither is to be trusted.
    if (socket_.IsOpen() && !TakeReceived())
        return true;
    reply = ParseScanReply(text, id);
    switch (reply.kind)
    {
    case ReplyKind::Clean:
    case ReplyKind::Infected:
    case ReplyKind::LimitsExceeded:
    case ReplyKind::Failed:
        awaited = Awaited::Replied;
        break;
    case ReplyKind::SizeLimit:
        // The daemon closes the connection after this reply.
        Lose("clamd at " + where_ + " ended the session after a file past its size limit");
        awaited = Awaited::Replied;
        break;
    case ReplyKind::SessionEnded:
    case ReplyKind::Unexpected:
        Fault("an unexpected reply to " + Command(id) + ": '" + Printable(text) + "'");
        break;
    }
    return true;
}

ClamdSession::Awaited ClamdSession::Await(unsigned id, const Deadline &deadline, unsigned sliceMs,
                                          ScanReply &reply)
{
    const Deadline slice(sliceMs);
    for (;;)
    {
        Awaited awaited;
        if (TakeKept(id, reply, awaited))
            return awaited;
        if (!socket_.IsOpen())
        {
            if (failure_.empty())
                failure_ = "the session with clamd at " + where_ + " was lost";
            return Awaited::Failed;
        }
        if (!owed_.IsOwed(id))
        {
            failure_ = "no reply is owed to " + Command(id);
            return Awaited::Failed;
        }
        const unsigned sliceLeft = slice.LeftMs();
        const unsigned left = deadline.LeftMs();
        const int error =
            ReadAndTake(Deadline(sliceLeft < left ? sliceLeft : left), deadline.LimitMs());
        if (error == WSAETIMEDOUT && deadline.LeftMs() > 0)
            return Awaited::NotYet;
        if (error == WSAETIMEDOUT)
            Lose(Describe(error, deadline.LimitMs()));
        if (error != 0)
            return Awaited::Failed;
    }
}

bool ClamdSession::CanSend()
{
    if (!socket_.IsOpen())
    {
        if (failure_.empty())
            failure_ = "the session with clamd at " + where_ + " was lost";
        return false;
    }
    if (owed_.Owed() >= kMaxOwedReplies)
    {
        Fault("replies to " + std::to_string(owed_.Owed()) + " commands are owed");
        return false;
    }
    return true;
}

int ClamdSession::Stream(HANDLE file, LONGLONG size, StreamBuffer &buffer,
                         const Deadline &deadline, unsigned id, DWORD &fileError)
{
    char *bytes = buffer.Data();
    char *length = bytes + kCommandBytes;
    size_t begin = 0;   // the first send carries the command
    LONGLONG left = size;
    for (;;)
    {
        DWORD got = 0;
        if (!ReadFile(file, length + kLengthBytes, kChunkBytes, &got, nullptr))
        {
            fileError = GetLastError();
            // The daemon would wait for the rest of a stream that has begun.
            if (begin != 0)
                Lose("a file could not be read to its end");
            return kUnreadable;
        }
        left -= got;
        const bool last = got < kChunkBytes || left <= 0;
        size_t end = kCommandBytes;
        if (got > 0)
        {
            PutLength(length, got);
            end += kLengthBytes + got;
        }
        if (last)
        {
            PutLength(bytes + end, 0);
            end += kLengthBytes;
        }
        if (begin == 0)
        {
            ++nextId_;
            owed_.Sent(id, size);
        }
        const int error = socket_.SendAll(bytes + begin, end - begin, deadline.LeftMs());
        if (error != 0 || last)
            return error;
        begin = kCommandBytes;
    }
}

SendOutcome ClamdSession::CutShort(unsigned id, int error, const Deadline &deadline)
{
    // The daemon may have answered before it closed: past the size limit
    // it does so at once. Keep what came, for its Await.
    Deadline late(kLateReplyMs);
    std::string reply;
    while (owed_.IsOwed(id) && ReadReply(reply, late) == 0)
        if (!Take(reply))
            return SendOutcome{};
    if (const std::string *kept = owed_.Kept(id))
    {
        // Only the size limit's reply may answer a stream cut short.
        if (ParseScanReply(*kept, id).kind != ReplyKind::SizeLimit)
        {
            Fault("a verdict on " + Command(id) + ", whose stream was not sent whole");
            return SendOutcome{};
        }
        Lose("clamd at " + where_ + " ended the session after a file past its size limit");
        return SendOutcome{SendOutcome::Kind::Sent, id, 0};
    }
    Lose(error == WSAETIMEDOUT
             ? "clamd at " + where_ + " did not take the file within " +
                   std::to_string(deadline.LimitMs()) + " ms"
             : "cannot send the file to clamd at " + where_ + " (" +
                   DescribeSocketError(error, deadline.LimitMs()) + ")");
    return SendOutcome{};
}

SendOutcome ClamdSession::Send(HANDLE file, LONGLONG size, StreamBuffer &buffer, unsigned limitMs)
{
    if (!CanSend())
        return SendOutcome{};
    // The whole stream goes out within the limit.
    const Deadline deadline(limitMs < replyTimeoutMs_ ? limitMs : replyTimeoutMs_);
    const unsigned id = nextId_;
    DWORD fileError = 0;
    const int error = Stream(file, size, buffer, deadline, id, fileError);
    if (error == kUnreadable)
        return SendOutcome{SendOutcome::Kind::FileUnreadable, 0, fileError};
    if (error != 0)
        return CutShort(id, error, deadline);
    return SendOutcome{SendOutcome::Kind::Sent, id, 0};
}
