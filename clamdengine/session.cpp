#include "clamdengine/session.h"

#include <cstring>

namespace {

// zINSTREAM with its zero; a chunk's length follows it in the first send.
const char kInstream[] = "zINSTREAM";
constexpr size_t kCommandBytes = sizeof kInstream;
constexpr size_t kLengthBytes = 4;

const char kOpen[] = "zIDSESSION\0zVERSION";   // both with their zeros
const char kEnd[] = "zEND";

// A reply longer than this is not clamd's.
constexpr size_t kMaxReplyBytes = 64 * 1024;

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
    std::string shown;
    for (char c : text.substr(0, 60))
        shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    return shown;
}

} // namespace

StreamBuffer::StreamBuffer() : bytes_(kCommandBytes + kLengthBytes + kChunkBytes + kLengthBytes)
{
    std::memcpy(bytes_.data(), kInstream, kCommandBytes);
}

bool ClamdSession::Open(const DaemonAddress &address, const ClamdSettings &settings,
                        std::string &reason)
{
    End();
    pending_.clear();
    replies_.clear();
    abandoned_.clear();
    nextId_ = 1;
    replyTimeoutMs_ = settings.replyTimeoutMs;
    const unsigned limit = settings.connectTimeoutMs;

    int error = socket_.Connect(address.host, address.port, limit);
    if (error == 0)
        error = socket_.SendAll(kOpen, sizeof kOpen, limit);
    std::string reply;
    if (error == 0 && !ReadReply(reply, limit, error) && error == 0)
        error = WSAECONNRESET;
    if (error != 0)
    {
        reason = DescribeSocketError(error, limit);
        socket_.Close();
        return false;
    }
    // zIDSESSION has no reply: zVERSION is the session's first command.
    std::string text;
    if (!StripReplyId(reply, nextId_++, text) || !ParseClamdVersion(text, version_))
    {
        reason = "unexpected reply '" + Printable(reply) + "'";
        socket_.Close();
        return false;
    }
    return true;
}

void ClamdSession::End()
{
    if (!socket_.IsOpen())
        return;
    socket_.SendAll(kEnd, sizeof kEnd, 0);
    socket_.Close();
}

bool ClamdSession::ReadReply(std::string &reply, unsigned timeoutMs, int &error)
{
    error = 0;
    for (;;)
    {
        size_t end = pending_.find_first_of(std::string("\0\n", 2));
        if (end != std::string::npos)
        {
            reply = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        if (pending_.size() > kMaxReplyBytes)
            return false;
        char piece[4096];
        size_t received = 0;
        error = socket_.Receive(piece, sizeof piece, timeoutMs, received);
        if (error != 0 || received == 0)
            return false;
        pending_.append(piece, received);
    }
}

bool ClamdSession::Keep(const std::string &reply)
{
    unsigned id = ReplyId(reply);
    if (id == 0 || id >= nextId_)
        return false;
    if (abandoned_.erase(id) == 0)
        replies_[id] = reply;
    return true;
}

void ClamdSession::Abandon(unsigned id)
{
    if (replies_.erase(id) == 0 && socket_.IsOpen())
        abandoned_.insert(id);
}

bool ClamdSession::Await(unsigned id, ScanReply &reply)
{
    for (;;)
    {
        auto kept = replies_.find(id);
        if (kept != replies_.end())
        {
            reply = ParseScanReply(kept->second, id);
            replies_.erase(kept);
            switch (reply.kind)
            {
            case ReplyKind::Clean:
            case ReplyKind::Infected:
            case ReplyKind::Failed:
                return true;
            case ReplyKind::SizeLimit:
                // The daemon closes the connection after this reply.
                socket_.Close();
                return true;
            case ReplyKind::SessionEnded:
            case ReplyKind::Unexpected:
                socket_.Close();
                return false;
            }
        }
        // Replies read in before the connection closed still count.
        std::string text;
        int error = 0;
        if (!ReadReply(text, replyTimeoutMs_, error) || !Keep(text))
        {
            socket_.Close();
            return false;
        }
    }
}

SendOutcome ClamdSession::Send(HANDLE file, LONGLONG size, StreamBuffer &buffer)
{
    if (!socket_.IsOpen())
        return SendOutcome{};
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
                socket_.Close();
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
            ++nextId_;
        sentAny = true;
        int error = socket_.SendAll(bytes + begin, end - begin, replyTimeoutMs_);
        if (error != 0)
        {
            // The daemon may have answered before it closed: past the size
            // limit it does so at once. Keep what came, for its Await.
            std::string reply;
            while (replies_.count(id) == 0 && ReadReply(reply, kLateReplyMs, error) && Keep(reply))
            {
            }
            socket_.Close();
            if (replies_.count(id) == 0)
                return SendOutcome{};
            break;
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
