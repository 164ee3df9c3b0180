#include "tests/stand-ins/clamd/stand_in_clamd.h"

namespace stand_in {

namespace {

constexpr char kStray[] = "1: stream: OK";

// Whether the client sends more within ms.
bool MoreWithin(SOCKET client, long ms)
{
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(client, &ready);
    timeval wait = {ms / 1000, (ms % 1000) * 1000};
    return select(0, &ready, nullptr, nullptr, &wait) == 1;
}

// Waits at most a second for the socket to be ready to read or to write.
bool ReadyWithinASecond(SOCKET client, bool toWrite)
{
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(client, &ready);
    timeval second = {1, 0};
    return select(0, toWrite ? nullptr : &ready, toWrite ? &ready : nullptr, nullptr, &second) == 1;
}

// Receives until buffer holds size bytes. A socket whose receive times
// out (StrayReplyEverySecond's) is sent a stray reply each time. A socket
// made non-blocking is tried again for a moment before it waits, as the
// engine does: Wine wakes a waiting thread late.
bool ReceiveExactly(SOCKET client, std::string &buffer, size_t size)
{
    char piece[65536];
    int tries = 0;
    while (buffer.size() < size)
    {
        int got = recv(client, piece, sizeof piece, 0);
        if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
        {
            if (++tries < 200)
                continue;
            tries = 0;
            ReadyWithinASecond(client, false);
            continue;
        }
        if (got == SOCKET_ERROR && WSAGetLastError() == WSAETIMEDOUT)
        {
            if (send(client, kStray, sizeof kStray, 0) != sizeof kStray)
                return false;
            continue;
        }
        if (got <= 0)
            return false;
        buffer.append(piece, static_cast<size_t>(got));
    }
    return true;
}

// Sends reply with its zero, at once or one byte every 1.5 s.
bool SendReply(SOCKET client, const std::string &reply, bool trickled = false)
{
    std::string bytes = reply + '\0';
    for (size_t sent = 0; !trickled && sent < bytes.size();)
    {
        int done = send(client, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        if (done == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
        {
            if (!ReadyWithinASecond(client, true))
                return false;
            continue;
        }
        if (done <= 0)
            return false;
        sent += static_cast<size_t>(done);
    }
    if (!trickled)
        return true;
    for (char c : bytes)
    {
        if (send(client, &c, 1, 0) != 1)
            return false;
        Sleep(1500);
    }
    return true;
}

void Drain(SOCKET client)
{
    char piece[65536];
    while (recv(client, piece, sizeof piece, 0) > 0)
    {
    }
}

void AnswerLikeAWebServer(SOCKET client)
{
    char piece[256];
    recv(client, piece, sizeof piece, 0);
    const char reply[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
    send(client, reply, sizeof reply - 1, 0);
}

// Answers each zVERSION, and nothing else.
void AnswerVersionsOnly(SOCKET client)
{
    std::string received;
    char piece[65536];
    int got;
    while ((got = recv(client, piece, sizeof piece, 0)) > 0)
    {
        received.append(piece, static_cast<size_t>(got));
        if (received.find(std::string("zVERSION\0", 9)) != std::string::npos)
        {
            received.clear();
            send(client, "1: ClamAV 1.4.6\0", 16, 0);
        }
    }
}

std::string VersionReply(Behaviour behaviour)
{
    return behaviour == Behaviour::GarbageVersion ? "ClamAV garbage"
           : behaviour == Behaviour::NewerVersion ? "ClamAV 1.5.0/27600/Thu Dec 18 09:12:00 2026"
                                                  : "ClamAV 1.4.6";
}

bool Misbehaves(Behaviour behaviour)
{
    return behaviour == Behaviour::AnswerError || behaviour == Behaviour::Close ||
           behaviour == Behaviour::Silent;
}

// Counts the zINSTREAM commands in what a client sends, piece by piece:
// a command cut by a piece's edge counts once. A stream's bytes are the
// tests' own and never hold the command.
class StreamCommands
{
public:
    int In(const char *piece, size_t size)
    {
        static const std::string command("zINSTREAM", 10);
        const std::string seen = tail_ + std::string(piece, size);
        int found = 0;
        for (size_t at = seen.find(command); at != std::string::npos; at = seen.find(command, at + 1))
            ++found;
        tail_ = seen.substr(seen.size() >= command.size() ? seen.size() - command.size() + 1 : 0);
        return found;
    }

private:
    std::string tail_;   // the last bytes, too few to hold a command
};

} // namespace

StandInClamd::StandInClamd(Behaviour behaviour, bool oneAtATime)
    : behaviour_(behaviour), oneAtATime_(oneAtATime)
{
    listener_.Reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_.Get(), reinterpret_cast<sockaddr *>(&address), sizeof address);
    listen(listener_.Get(), 8);
    int length = sizeof address;
    getsockname(listener_.Get(), reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (behaviour != Behaviour::NeverAccept)
        acceptor_ = std::thread([this] { Accept(); });
}

StandInClamd::~StandInClamd()
{
    listener_.Reset();
    if (acceptor_.joinable())
        acceptor_.join();
    for (Served &served : served_)
        served.thread.join();
}

int StandInClamd::StreamsWithin(int count, DWORD ms) const
{
    const ULONGLONG start = GetTickCount64();
    while (streams_ < count && GetTickCount64() - start < ms)
        Sleep(10);
    return streams_;
}

int StandInClamd::StreamsOnceSessionsEnd(DWORD ms) const
{
    const ULONGLONG start = GetTickCount64();
    while (open_ > 0 && GetTickCount64() - start < ms)
        Sleep(10);
    return streams_;
}

void StandInClamd::Accept()
{
    for (;;)
    {
        SOCKET client = accept(listener_.Get(), nullptr, nullptr);
        if (client == INVALID_SOCKET)
            return;
        const bool first = ++connections_ == 1;
        ++open_;
        if (oneAtATime_)
        {
            Serve(client, first);
            closesocket(client);
            --open_;
            continue;
        }
        JoinEnded();
        auto done = std::make_shared<std::atomic<bool>>(false);
        served_.push_back({std::thread([this, client, first, done] {
                               Serve(client, first);
                               closesocket(client);
                               --open_;
                               *done = true;
                           }),
                           done});
    }
}

// Threads of connections that ended go, so that thousands of sessions
// one after the other hold no more than a few.
void StandInClamd::JoinEnded()
{
    for (auto it = served_.begin(); it != served_.end();)
        if (*it->done)
        {
            it->thread.join();
            it = served_.erase(it);
        }
        else
            ++it;
}

void StandInClamd::Serve(SOCKET client, bool first)
{
    switch (behaviour_.load())
    {
    case Behaviour::WebServer:
        AnswerLikeAWebServer(client);
        return;
    case Behaviour::SilentAfterVersion:
        AnswerVersionsOnly(client);
        return;
    case Behaviour::Relay:
        RelayToDaemon(client);
        return;
    case Behaviour::StrayReplyEverySecond:
    {
        DWORD second = 1000;
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&second),
                   sizeof second);
        break;
    }
    case Behaviour::Answer:
    case Behaviour::SecondReply:
    {
        u_long nonBlocking = 1;
        ioctlsocket(client, FIONBIO, &nonBlocking);
        break;
    }
    default:
        break;
    }
    ServeLikeClamd(client, first);
}

// One session, command by command.
void StandInClamd::ServeLikeClamd(SOCKET client, bool first)
{
    SessionState session(client, first);
    for (;;)
    {
        if (behaviour_ == Behaviour::Close && !session.FirstVersionOwed())
            return;
        std::string command;
        if (!NextCommand(session, command))
            return;
        if (command == "zIDSESSION")
            continue;
        if (command == "zEND")
            return;
        ++session.id;
        if (command == "zVERSION")
        {
            if (!AnswerVersion(session))
                return;
        }
        else if (command != "zINSTREAM")
            SendReply(client, std::to_string(session.id) + ": UNKNOWN COMMAND");
        else if (!AnswerStream(session))
            return;
    }
}

// The next command, up to its zero. While SlowFirst's verdict waits, it
// goes once its streams have come and the client has fallen quiet.
bool StandInClamd::NextCommand(SessionState &session, std::string &command)
{
    size_t end;
    while ((end = session.buffer.find('\0')) == std::string::npos)
    {
        if (!session.slow.empty())
        {
            const bool allCame = streams_ >= holdFirstUntil_;
            if (!MoreWithin(session.client, allCame ? 300 : 5000))
            {
                if (!SendReply(session.client, session.slow))
                    return false;
                session.slow.clear();
            }
        }
        if (!ReceiveExactly(session.client, session.buffer, session.buffer.size() + 1))
            return false;
    }
    command = session.buffer.substr(0, end);
    session.buffer.erase(0, end + 1);
    return true;
}

// False when the session ends here.
bool StandInClamd::AnswerVersion(SessionState &session)
{
    const Behaviour behaviour = behaviour_;
    const bool answered = behaviour != Behaviour::Deaf &&
                          (!Misbehaves(behaviour) || behaviour == Behaviour::AnswerError ||
                           session.FirstVersionOwed());
    session.versionAnswered = true;
    if (!answered)
        return behaviour != Behaviour::Close;
    return SendReply(session.client, "1: " + VersionReply(behaviour),
                     behaviour == Behaviour::TrickledVersion);
}

// Takes a stream and answers it as the row says. False when the session
// ends here.
bool StandInClamd::AnswerStream(SessionState &session)
{
    std::string stream;
    if (!ReceiveStream(session.client, session.buffer, session.id, stream))
        return false;
    const int streamNumber = ++streams_;
    if (behaviour_ == Behaviour::Slow)
        Sleep(200);
    switch (behaviour_.load())
    {
    case Behaviour::StrayReplyEverySecond:
    case Behaviour::Silent:
    case Behaviour::Deaf:
        return true;
    case Behaviour::Close:
        return false;
    case Behaviour::HeldVerdicts:
        if (streamNumber == closeAtStream_[0] || streamNumber == closeAtStream_[1])
            return false;
        break;
    default:
        break;
    }
    std::string reply = Verdict(stream, session.id);
    if (behaviour_ == Behaviour::SlowFirst && session.slowToCome)
    {
        session.slowToCome = false;
        session.slow = reply;
        return true;
    }
    if (behaviour_ == Behaviour::HeldVerdicts)
    {
        session.held += reply + '\0';
        if (!session.buffer.empty() || MoreWithin(session.client, holdMs_))
            return true;
        reply = session.held.substr(0, session.held.size() - 1);
        session.held.clear();
    }
    const bool secondReply = behaviour_ == Behaviour::SecondReply;
    if (secondReply && verdictDelayMs_ > 0)
        Sleep(static_cast<DWORD>(verdictDelayMs_));
    if (!SendReply(session.client, reply, behaviour_ == Behaviour::TrickledVerdict))
        return false;
    return !secondReply ||
           SendReply(session.client, std::to_string(session.id) + ": " + std::string(60000, 'x'));
}

// The chunks of one zINSTREAM, up to the empty one, into stream. False
// when the session ends under it: the client left, or the row cuts it.
bool StandInClamd::ReceiveStream(SOCKET client, std::string &buffer, unsigned id, std::string &stream)
{
    for (;;)
    {
        if (!ReceiveExactly(client, buffer, 4))
            return false;
        const unsigned char *b = reinterpret_cast<const unsigned char *>(buffer.data());
        size_t length = (size_t(b[0]) << 24) | (size_t(b[1]) << 16) | (size_t(b[2]) << 8) | b[3];
        if (!ReceiveExactly(client, buffer, 4 + length))
            return false;
        stream += buffer.substr(4, length);
        buffer.erase(0, 4 + length);
        if (behaviour_ == Behaviour::VerdictOnAPartStream && stream.size() >= 1024 * 1024)
        {
            SendReply(client, std::to_string(id) + ": stream: OK");
            return false;
        }
        if (behaviour_ == Behaviour::HeldVerdicts && stream.size() > kStreamLimit)
            return Refuse(client, id);
        if (length == 0)
            return true;
    }
}

// As clamd does for a stream past its limit: the refusal, and the end of
// the session, with the verdicts still owed never sent.
bool StandInClamd::Refuse(SOCKET client, unsigned id)
{
    SendReply(client, std::to_string(id) + ": INSTREAM size limit exceeded. ERROR");
    shutdown(client, SD_SEND);
    Drain(client);
    return false;
}

// The reply to a stream taken whole, under the number the row gives.
std::string StandInClamd::Verdict(const std::string &stream, unsigned id) const
{
    const Behaviour behaviour = behaviour_;
    if (behaviour == Behaviour::GarbageVerdicts)
        return "garbage";
    const std::string number = std::to_string(behaviour == Behaviour::PreviousId ? id - 1 : id) + ": ";
    if (behaviour == Behaviour::AnswerError)
        return number + kDaemonError + " ERROR";
    const bool marked = stream.find(kMarker) != std::string::npos;
    std::string verdict = !marked                              ? "stream: OK"
                          : behaviour == Behaviour::DirtyName ? "stream: " + std::string(kDirtyName) + " FOUND"
                                                              : "stream: " + std::string(kMarkerName) + " FOUND";
    if (stream.compare(0, 6, "found:") == 0)
        verdict = "stream: " + stream.substr(6) + " FOUND";
    if (behaviour == Behaviour::CleanFirst)
        return number + "stream: OK" + '\0' + number + verdict;
    return number + verdict;
}

// Passes the connection on to the daemon on relayPort_, byte for byte,
// and counts its streams.
void StandInClamd::RelayToDaemon(SOCKET client)
{
    SOCKET upstream = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(relayPort_);
    if (connect(upstream, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    {
        closesocket(upstream);
        return;
    }
    std::thread back([client, upstream] {
        char piece[65536];
        int got;
        while ((got = recv(upstream, piece, sizeof piece, 0)) > 0)
            if (send(client, piece, got, 0) != got)
                break;
        shutdown(client, SD_SEND);
    });
    StreamCommands commands;
    bool streamed = false;
    char piece[65536];
    int got;
    while ((got = recv(client, piece, sizeof piece, 0)) > 0)
    {
        const int streams = commands.In(piece, static_cast<size_t>(got));
        streams_ += streams;
        if (streams > 0 && !streamed)
        {
            streamed = true;
            ++streamingConnections_;
        }
        if (send(upstream, piece, got, 0) != got)
            break;
    }
    shutdown(upstream, SD_SEND);
    back.join();
    closesocket(upstream);
}

} // namespace stand_in
