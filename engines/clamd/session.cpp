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
    owed_.clear();
    wantedBytes_ = 0;
    replies_.clear();
    heldBytes_ = 0;
    abandoned_.clear();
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
    owed_.clear();
    wantedBytes_ = 0;
    replies_.clear();
    heldBytes_ = 0;
    abandoned_.clear();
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
    auto owed = owed_.find(id);
    if (owed == owed_.end())
    {
        Fault(id < nextId_ ? "a second reply to " + Command(id)
                           : "a reply to " + Command(id) + ", which was not sent");
        return false;
    }
    const LONGLONG bytes = owed->second;
    owed_.erase(owed);
    if (ParseScanReply(reply, id).kind == ReplyKind::SizeLimit)
        refusedForSize_ = id;
    if (abandoned_.erase(id) == 0)
    {
        wantedBytes_ -= bytes;
        replies_[id] = reply;
        heldBytes_ += reply.size();
    }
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
    auto kept = replies_.find(id);
    if (kept != replies_.end())
    {
        heldBytes_ -= kept->second.size();
        replies_.erase(kept);
    }
    else
    {
        auto owed = owed_.find(id);
        if (owed != owed_.end() && abandoned_.insert(id).second)
            wantedBytes_ -= owed->second;
    }
}

bool ClamdSession::Collect(unsigned until)
{
    if (!TakeReceived())
        return false;
    while (socket_.IsOpen() && replies_.count(until) == 0)
    {
        std::string text;
        int error = ReadReply(text, Deadline(0));
        if (error == WSAETIMEDOUT)
            return true;
        if (error == kTooLong)
            Fault("a reply longer than " + std::to_string(kMaxReplyBytes) + " bytes");
        else if (error != 0)
            Lose(Describe(error, replyTimeoutMs_));
        if (error != 0 || !Take(text))
            return false;
    }
    return socket_.IsOpen();
}

ClamdSession::Awaited ClamdSession::Await(unsigned id, const Deadline &deadline, unsigned sliceMs,
                                          ScanReply &reply)
{
    const Deadline slice(sliceMs);
    for (;;)
    {
        auto kept = replies_.find(id);
        if (kept != replies_.end())
        {
            std::string text = kept->second;
            heldBytes_ -= text.size();
            replies_.erase(kept);
            // A second reply to the command that came in with this one
            // shows that neither is to be trusted.
            if (socket_.IsOpen() && !TakeReceived())
                return Awaited::Failed;
            reply = ParseScanReply(text, id);
            switch (reply.kind)
            {
            case ReplyKind::Clean:
            case ReplyKind::Infected:
            case ReplyKind::LimitsExceeded:
            case ReplyKind::Failed:
                return Awaited::Replied;
            case ReplyKind::SizeLimit:
                // The daemon closes the connection after this reply.
                Lose("clamd at " + where_ + " ended the session after a file past its size limit");
                return Awaited::Replied;
            case ReplyKind::SessionEnded:
            case ReplyKind::Unexpected:
                Fault("an unexpected reply to " + Command(id) + ": '" + Printable(text) + "'");
                return Awaited::Failed;
            }
        }
        if (!socket_.IsOpen())
        {
            if (failure_.empty())
                failure_ = "the session with clamd at " + where_ + " was lost";
            return Awaited::Failed;
        }
        if (owed_.count(id) == 0)
        {
            failure_ = "no reply is owed to " + Command(id);
            return Awaited::Failed;
        }
        std::string text;
        const unsigned sliceLeft = slice.LeftMs();
        const unsigned left = deadline.LeftMs();
        int error = ReadReply(text, Deadline(sliceLeft < left ? sliceLeft : left));
        if (error == WSAETIMEDOUT && deadline.LeftMs() > 0)
            return Awaited::NotYet;
        if (error == kTooLong)
            Fault("a reply longer than " + std::to_string(kMaxReplyBytes) + " bytes");
        else if (error != 0)
            Lose(Describe(error, deadline.LimitMs()));
        if (error != 0 || !Take(text))
            return Awaited::Failed;
    }
}

SendOutcome ClamdSession::Send(HANDLE file, LONGLONG size, StreamBuffer &buffer, unsigned limitMs)
{
    if (!socket_.IsOpen())
    {
        if (failure_.empty())
            failure_ = "the session with clamd at " + where_ + " was lost";
        return SendOutcome{};
    }
    if (owed_.size() >= kMaxOwedReplies)
    {
        Fault("replies to " + std::to_string(owed_.size()) + " commands are owed");
        return SendOutcome{};
    }
    // The whole stream goes out within the limit.
    Deadline deadline(limitMs < replyTimeoutMs_ ? limitMs : replyTimeoutMs_);
    char *bytes = buffer.Data();
    const unsigned id = nextId_;
    bool sentAny = false;
    size_t begin = 0;   // the first send carries the command
    LONGLONG left = size;
    for (;;)
    {
        char *length = bytes + kCommandBytes;
        DWORD got = 0;
        if (!ReadFile(file, length + kLengthBytes, kChunkBytes, &got, nullptr))
        {
            SendOutcome outcome;
            outcome.kind = SendOutcome::Kind::FileUnreadable;
            outcome.fileError = GetLastError();
            // The daemon would wait for the rest of a stream that has begun.
            if (sentAny)
                Lose("a file could not be read to its end");
            return outcome;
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
        if (!sentAny)
        {
            ++nextId_;
            owed_[id] = size;
            wantedBytes_ += size;
        }
        sentAny = true;
        int error = socket_.SendAll(bytes + begin, end - begin, deadline.LeftMs());
        if (error != 0)
        {
            // The daemon may have answered before it closed: past the size
            // limit it does so at once. Keep what came, for its Await.
            Deadline late(kLateReplyMs);
            std::string reply;
            while (owed_.count(id) != 0 && ReadReply(reply, late) == 0)
                if (!Take(reply))
                    return SendOutcome{};
            auto kept = replies_.find(id);
            if (kept != replies_.end())
            {
                // Only the size limit's reply may answer a stream cut short.
                if (ParseScanReply(kept->second, id).kind != ReplyKind::SizeLimit)
                {
                    Fault("a verdict on " + Command(id) + ", whose stream was not sent whole");
                    return SendOutcome{};
                }
                Lose("clamd at " + where_ + " ended the session after a file past its size limit");
                break;
            }
            Lose(error == WSAETIMEDOUT
                     ? "clamd at " + where_ + " did not take the file within " +
                           std::to_string(deadline.LimitMs()) + " ms"
                     : "cannot send the file to clamd at " + where_ + " (" +
                           DescribeSocketError(error, deadline.LimitMs()) + ")");
            return SendOutcome{};
        }
        if (last)
            break;
        begin = kCommandBytes;
    }
    SendOutcome outcome;
    outcome.kind = SendOutcome::Kind::Sent;
    outcome.id = id;
    return outcome;
}
