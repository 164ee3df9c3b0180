// The clamd engine's objects driven as the library drives them, against
// the suite's main daemon (its port in the file that
// MORL_TEST_CLAMD_PORT_FILE names) and against stand-ins that answer
// wrongly or not at all: for what a folder walk cannot show, such as a
// pause longer than the daemon's idle limit or files in a set order.
#include "engines/clamd/clamd_engine.h"
#include "engines/clamd/version_mapping.h"
#include "library/com_ptr.h"
#include "tests/support/engine_dll.h"
#include "tests/support/scratch_dir.h"

#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The suite's main daemon ends sessions left idle for this long (its
// ReadTimeout) and streams up to 101 MiB.
constexpr DWORD kDaemonIdleLimitMs = 2000;
constexpr LONGLONG kDaemonStreamLimit = 101ll * 1024 * 1024;

const char kAlpha[] = "MORL-MARKER-ALPHA";

// The test file, put together here so that no source holds it whole.
std::string TestFileContent()
{
    return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR") + "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

std::string MainDaemon()
{
    const char *file = std::getenv("MORL_TEST_CLAMD_PORT_FILE");
    std::string port;
    if (file)
        std::ifstream(file) >> port;
    return "127.0.0.1:" + port;
}

// An engine started on the given settings, as StartEngine starts it.
struct StartedEngine
{
    explicit StartedEngine(const std::string &settings)
    {
        SetEnvironmentVariableA("MORL_CLAMD", settings.c_str());
        HRESULT hr = dll.CreateKernel(kernel);
        if (SUCCEEDED(hr))
            initialize = kernel->Initialize(0);
        if (SUCCEEDED(hr) && SUCCEEDED(initialize))
            kernel->QueryInterface(IID_IEngineScanner, scanner.PutVoid());
        if (FAILED(initialize))
        {
            const char *text = nullptr;
            kernel->GetErrorText(initialize, &text);
            error = text ? text : "";
        }
        SetEnvironmentVariableA("MORL_CLAMD", nullptr);
    }

    // ScanFile's result; name holds the infection's name after ENGINE_E_INFECTED.
    HRESULT Scan(const std::string &path, std::string *name = nullptr)
    {
        HRESULT hr = scanner->ScanFile(path.c_str(), 0);
        const char *infection = nullptr;
        if (hr == ENGINE_E_INFECTED && name)
        {
            scanner->GetInfectionName(&infection);
            *name = infection ? infection : "(none)";
        }
        return hr;
    }

    EngineDll dll{"clamdengine.dll"};
    ComPtr<IEngineKernel> kernel;
    ComPtr<IEngineScanner> scanner;
    HRESULT initialize = E_FAIL;
    std::string error;
};

class WinsockUser
{
public:
    WinsockUser()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockUser() { WSACleanup(); }
};

// A listening loopback socket on a free port; serve, when given, runs on
// its own thread for each connection it accepts.
class StandIn
{
public:
    // oneAtATime: each connection is served to its end before the next is
    // taken, on one thread, for a client that never holds two at once.
    explicit StandIn(void (*serve)(SOCKET) = nullptr, bool oneAtATime = false)
        : serve_(serve), oneAtATime_(oneAtATime)
    {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(listener_, 8);
        int length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        if (serve_)
            acceptor_ = std::thread([this] { Accept(); });
    }
    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;
    ~StandIn()
    {
        closesocket(listener_);
        if (acceptor_.joinable())
            acceptor_.join();
        for (Served &served : served_)
            served.thread.join();
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    unsigned short Port() const { return port_; }
    int Connections() const { return connections_; }

private:
    struct Served
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void Accept()
    {
        for (;;)
        {
            SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET)
                return;
            ++connections_;
            if (oneAtATime_)
            {
                serve_(client);
                closesocket(client);
                continue;
            }
            // Threads of connections that ended go, so that thousands of
            // sessions one after the other hold no more than a few.
            for (auto it = served_.begin(); it != served_.end();)
                if (*it->done)
                {
                    it->thread.join();
                    it = served_.erase(it);
                }
                else
                    ++it;
            auto done = std::make_shared<std::atomic<bool>>(false);
            served_.push_back({std::thread([this, client, done] {
                                   serve_(client);
                                   closesocket(client);
                                   *done = true;
                               }),
                               done});
        }
    }

    void (*serve_)(SOCKET);
    bool oneAtATime_;
    SOCKET listener_;
    unsigned short port_ = 0;
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::list<Served> served_;
};

// Passes every connection on to the suite's main daemon, byte for byte,
// and counts the connections that carried at least one stream.
class Relay
{
public:
    Relay() : listener_(Forward, false) {}
    std::string Address() const { return listener_.Address(); }
    static int StreamingConnections() { return streaming_; }
    static void Reset() { streaming_ = 0; }

private:
    static void Forward(SOCKET client)
    {
        const std::string daemon = MainDaemon();
        SOCKET upstream = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<unsigned short>(std::stoi(daemon.substr(daemon.find(':') + 1))));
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
        std::string seen;
        bool streamed = false;
        char piece[65536];
        int got;
        while ((got = recv(client, piece, sizeof piece, 0)) > 0)
        {
            if (!streamed)
            {
                seen.append(piece, static_cast<size_t>(got));
                if (seen.find("zINSTREAM") != std::string::npos)
                {
                    streamed = true;
                    ++streaming_;
                }
            }
            if (send(upstream, piece, got, 0) != got)
                break;
        }
        shutdown(upstream, SD_SEND);
        back.join();
        closesocket(upstream);
    }

    static std::atomic<int> streaming_;
    StandIn listener_;
};
std::atomic<int> Relay::streaming_{0};

// Answers the session's version, then takes every byte and never answers.
void AnswerVersionThenFallSilent(SOCKET client)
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

// The first connection gets the session's version and then no answer to
// anything; those after it not even the version.
std::atomic<int> g_silentConnections{0};
void AnswerFirstVersionThenNothing(SOCKET client)
{
    if (g_silentConnections++ == 0)
    {
        AnswerVersionThenFallSilent(client);
        return;
    }
    char piece[65536];
    while (recv(client, piece, sizeof piece, 0) > 0)
    {
    }
}

// ", tried for 2.3 s" in text: the seconds, or -1.
double TriedFor(const std::string &text)
{
    const std::string mark = ", tried for ";
    size_t at = text.rfind(mark);
    if (at == std::string::npos)
        return -1;
    return std::atof(text.c_str() + at + mark.size());
}

// A clamd of the test's own for one session: answers zVERSION, and each
// zINSTREAM with FOUND when the stream holds the Alpha marker, else OK;
// counts the streams. g_daemon makes it misbehave in one way or another
// in the sessions opened after it was set; told so by g_behaviour, it
// misbehaves from then on: in sessions open already and in those to come.
enum class Daemon
{
    WellBehaved,
    StrayReplyEverySecond,   // never answers a stream; "1: stream: OK" every second
    TrickledVerdict,         // each verdict one byte every 1.5 s
    TrickledVersion,         // the version's reply one byte every 1.5 s
    SecondReply,             // each verdict, then a reply of 60,000 bytes under its id
    PreviousId,              // each verdict under the number of the command before
    CleanFirst,              // "stream: OK" under the stream's id, then the real verdict
    VerdictOnAPartStream,    // "stream: OK" after 1 MiB of a stream, then closes
    DirtyName,               // an infection's name with control characters and the separator
    GarbageVersion,          // "ClamAV garbage" for zVERSION
    HeldVerdicts,            // a verdict waits while the next command comes within 200 ms;
                             // a stream past 1 MiB is refused as past the size limit
    SlowFirst,               // the first stream's verdict waits until nothing has come for
                             // 300 ms; the others are answered at once
};
std::atomic<Daemon> g_daemon{Daemon::WellBehaved};
std::atomic<int> g_streams{0};
std::atomic<int> g_verdictDelayMs{0};   // how long SecondReply waits before each verdict
// HeldVerdicts closes the connection that takes the stream of either
// number (counted over all connections from 1; 0: none), with the
// verdicts it holds never sent.
std::atomic<int> g_closeAtStream[2] = {{0}, {0}};

// What one stand-in of several does differently, by its port; and the
// streams each one took.
enum class PortMode
{
    Answer,
    Slow,      // each verdict 200 ms after its stream
    Closed,    // closes every connection at its next command
    Garbage,   // "ClamAV garbage" for zVERSION
    GarbageVerdicts,   // a good version, then "garbage" (no command's number) for every stream
    Newer,     // "ClamAV 1.5.0/27600/..." for zVERSION
};
std::mutex g_portLock;
std::map<unsigned short, PortMode> g_portModes;
std::map<unsigned short, int> g_portStreams;

unsigned short LocalPort(SOCKET client)
{
    sockaddr_in address = {};
    int length = sizeof address;
    getsockname(client, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

PortMode ModeOf(SOCKET client)
{
    std::lock_guard<std::mutex> hold(g_portLock);
    auto mode = g_portModes.find(LocalPort(client));
    return mode == g_portModes.end() ? PortMode::Answer : mode->second;
}

int StreamsOn(const StandIn &daemon)
{
    std::lock_guard<std::mutex> hold(g_portLock);
    return g_portStreams[daemon.Port()];
}

enum class Behaviour
{
    Answer,            // as clamd does
    AnswerError,       // every stream: "<id>: <message> ERROR"
    CloseAtOnce,       // closes each connection, one just accepted too
    StopAnswering,     // takes every byte and says nothing
};
std::atomic<Behaviour> g_behaviour{Behaviour::Answer};
const char kDaemonError[] = "Can't create temporary file";

const char kDirtyName[] = "Alpha\r\x1b[2J\x07\b  ***Infects***  x";
const char kDirtyNameCleaned[] = "Alpha??[2J??  ???Infects???  x";
const char kStray[] = "1: stream: OK";
constexpr size_t kStandInStreamLimit = 1024 * 1024;

// Whether the client sends more within ms.
bool MoreWithin(SOCKET client, long ms)
{
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(client, &ready);
    timeval wait = {0, ms * 1000};
    return select(0, &ready, nullptr, nullptr, &wait) == 1;
}

// Receives until buffer holds size bytes. In the stray mode the wait for
// them is cut every second by a stray reply. A socket made non-blocking
// is tried again for a moment before it waits, as the engine does: Wine
// wakes a waiting thread late.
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
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(client, &ready);
            timeval second = {1, 0};
            select(0, &ready, nullptr, nullptr, &second);
            continue;
        }
        if (got == SOCKET_ERROR && WSAGetLastError() == WSAETIMEDOUT &&
            g_daemon == Daemon::StrayReplyEverySecond)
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
bool SendReply(SOCKET client, const std::string &reply, bool trickled)
{
    std::string bytes = reply + '\0';
    for (size_t sent = 0; !trickled && sent < bytes.size();)
    {
        int done = send(client, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
        if (done == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK)
        {
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(client, &ready);
            timeval second = {1, 0};
            if (select(0, nullptr, &ready, nullptr, &second) != 1)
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

void AnswerLikeClamd(SOCKET client)
{
    const Daemon daemon = g_daemon;
    if (daemon == Daemon::StrayReplyEverySecond)
    {
        DWORD second = 1000;
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&second),
                   sizeof second);
    }
    else if (daemon == Daemon::WellBehaved || daemon == Daemon::SecondReply)
    {
        u_long nonBlocking = 1;
        ioctlsocket(client, FIONBIO, &nonBlocking);
    }
    std::string buffer;
    std::string held;   // verdicts not yet sent, each with its zero
    std::string slow;   // the first stream's verdict, while it waits
    bool first = true;
    unsigned id = 0;
    for (;;)
    {
        if (g_behaviour == Behaviour::CloseAtOnce || ModeOf(client) == PortMode::Closed)
            return;
        size_t end;
        while ((end = buffer.find('\0')) == std::string::npos)
        {
            if (!slow.empty() && !MoreWithin(client, 300))
            {
                if (!SendReply(client, slow, false))
                    return;
                slow.clear();
            }
            if (!ReceiveExactly(client, buffer, buffer.size() + 1))
                return;
        }
        std::string command = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        if (command == "zIDSESSION")
            continue;
        if (command == "zEND")
            return;
        ++id;
        std::string reply;
        if (command == "zVERSION")
        {
            reply = daemon == Daemon::GarbageVersion || ModeOf(client) == PortMode::Garbage
                        ? "ClamAV garbage"
                    : ModeOf(client) == PortMode::Newer ? "ClamAV 1.5.0/27600/Thu Dec 18 09:12:00 2026"
                                                        : "ClamAV 1.4.6";
            if (g_behaviour == Behaviour::CloseAtOnce)
                return;
            if (g_behaviour == Behaviour::StopAnswering)
                continue;
            if (!SendReply(client, "1: " + reply, daemon == Daemon::TrickledVersion))
                return;
            continue;
        }
        if (command != "zINSTREAM")
        {
            SendReply(client, std::to_string(id) + ": UNKNOWN COMMAND", false);
            continue;
        }
        std::string stream;
        for (;;)
        {
            if (!ReceiveExactly(client, buffer, 4))
                return;
            const unsigned char *b = reinterpret_cast<const unsigned char *>(buffer.data());
            size_t length = (size_t(b[0]) << 24) | (size_t(b[1]) << 16) | (size_t(b[2]) << 8) | b[3];
            if (!ReceiveExactly(client, buffer, 4 + length))
                return;
            stream += buffer.substr(4, length);
            buffer.erase(0, 4 + length);
            if (daemon == Daemon::VerdictOnAPartStream && stream.size() >= 1024 * 1024)
            {
                SendReply(client, std::to_string(id) + ": stream: OK", false);
                return;
            }
            if (daemon == Daemon::HeldVerdicts && stream.size() > kStandInStreamLimit)
            {
                // As clamd does: the refusal, and the end of the session,
                // with the verdicts still owed never sent.
                SendReply(client, std::to_string(id) + ": INSTREAM size limit exceeded. ERROR",
                          false);
                shutdown(client, SD_SEND);
                char rest[65536];
                while (recv(client, rest, sizeof rest, 0) > 0)
                {
                }
                return;
            }
            if (length == 0)
                break;
        }
        const int streamNumber = ++g_streams;
        {
            std::lock_guard<std::mutex> hold(g_portLock);
            ++g_portStreams[LocalPort(client)];
        }
        if (ModeOf(client) == PortMode::Slow)
            Sleep(200);
        if (daemon == Daemon::StrayReplyEverySecond)
            continue;
        if (daemon == Daemon::HeldVerdicts &&
            (streamNumber == g_closeAtStream[0] || streamNumber == g_closeAtStream[1]))
            return;
        const bool marked = stream.find(kAlpha) != std::string::npos;
        std::string verdict = !marked                       ? "stream: OK"
                              : daemon == Daemon::DirtyName ? "stream: " + std::string(kDirtyName) + " FOUND"
                                                            : "stream: Alpha FOUND";
        // A file that names its own verdict gets it, so that a verdict
        // given to another file shows.
        if (stream.compare(0, 6, "found:") == 0)
            verdict = "stream: " + stream.substr(6) + " FOUND";
        const std::string number = std::to_string(daemon == Daemon::PreviousId ? id - 1 : id) + ": ";
        if (daemon == Daemon::CleanFirst)
            reply = number + "stream: OK" + '\0' + number + verdict;
        else
            reply = number + verdict;
        if (g_behaviour == Behaviour::AnswerError)
            reply = number + kDaemonError + " ERROR";
        if (ModeOf(client) == PortMode::GarbageVerdicts)
            reply = "garbage";
        if (g_behaviour == Behaviour::CloseAtOnce)
            return;
        if (g_behaviour == Behaviour::StopAnswering)
            continue;
        if (daemon == Daemon::SlowFirst && first)
        {
            first = false;
            slow = reply;
            continue;
        }
        if (daemon == Daemon::HeldVerdicts)
        {
            held += reply + '\0';
            if (!buffer.empty() || MoreWithin(client, 200))
                continue;
            reply = held.substr(0, held.size() - 1);
            held.clear();
        }
        if (daemon == Daemon::SecondReply && g_verdictDelayMs > 0)
            Sleep(static_cast<DWORD>(g_verdictDelayMs));
        if (!SendReply(client, reply, daemon == Daemon::TrickledVerdict))
            return;
        if (daemon == Daemon::SecondReply &&
            !SendReply(client, number + std::string(60000, 'x'), false))
            return;
    }
}

// Waits a bounded time for the stand-in to have taken count streams.
int StreamsWithin(int count, DWORD ms)
{
    DWORD start = GetTickCount();
    while (g_streams < count && GetTickCount() - start < ms)
        Sleep(10);
    return g_streams;
}

void AnswerLikeAWebServer(SOCKET client)
{
    char piece[256];
    recv(client, piece, sizeof piece, 0);
    const char reply[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
    send(client, reply, sizeof reply - 1, 0);
}

// A raw session of the test's own, to see the daemon end idle sessions.
std::string IdleSessionEnd(const std::string &port, DWORD waitMs)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(std::stoi(port)));
    std::string text;
    if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        send(s, "zIDSESSION", 11, 0) == 11)
    {
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&waitMs),
                   sizeof waitMs);
        char piece[256];
        int got;
        while ((got = recv(s, piece, sizeof piece, 0)) > 0)
            text.append(piece, static_cast<size_t>(got));
    }
    closesocket(s);
    return text;
}

class ClamdEngineTest : public ::testing::Test
{
protected:
    ClamdEngineTest()
    {
        g_daemon = Daemon::WellBehaved;
        g_streams = 0;
        g_verdictDelayMs = 0;
        g_closeAtStream[0] = g_closeAtStream[1] = 0;
    }

    // The scratch folder's files in the order of its listing, which is
    // the order in which the engine sends files ahead.
    static std::vector<std::string> ListingOf(const ScratchDir &dir)
    {
        std::vector<std::string> order;
        WIN32_FIND_DATAA entry;
        HANDLE find = FindFirstFileA((dir.Path() + "\\*").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE)
            return order;
        do
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                order.push_back(dir / entry.cFileName);
        while (FindNextFileA(find, &entry));
        FindClose(find);
        return order;
    }
    std::vector<std::string> Listing() const { return ListingOf(dir_); }

    // Three clean files, in the order of the folder's listing.
    std::vector<std::string> ThreeCleanFiles()
    {
        for (const char *name : {"one.txt", "two.txt", "three.txt"})
            dir_.AddFile(name, FILE_ATTRIBUTE_NORMAL, "clean");
        return Listing();
    }

    // Gives a file the marker as its whole content.
    static bool Mark(const std::string &path)
    {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        BOOL ok = WriteFile(file, kAlpha, sizeof kAlpha - 1, &written, nullptr);
        CloseHandle(file);
        return ok && written == sizeof kAlpha - 1;
    }

    WinsockUser winsock_;
    ScratchDir dir_;
};

} // namespace

TEST_F(ClamdEngineTest, SessionEndedByTheDaemonsIdleLimitIsOpenedAgain)
{
    std::string daemon = MainDaemon();
    StartedEngine engine(daemon);
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    std::string clean = dir_.AddFile("clean.txt");
    std::string infected = dir_.AddFile("eicar.com", FILE_ATTRIBUTE_NORMAL, TestFileContent());
    EXPECT_EQ(engine.Scan(clean), S_OK);

    // The daemon ends a session of the test's own that stays idle as long
    // as the engine's: so it has ended the engine's too.
    std::string ended = IdleSessionEnd(daemon.substr(daemon.find(':') + 1),
                                       kDaemonIdleLimitMs * 3);
    ASSERT_EQ(ended, "COMMAND READ TIMED OUT\n");

    std::string name;
    EXPECT_EQ(engine.Scan(infected, &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "EICAR-Test-File.UNOFFICIAL");
    EXPECT_EQ(engine.Scan(clean), S_OK);
}

TEST_F(ClamdEngineTest, FilePastTheStreamLimitIsNotCheckedAndTheNextFileIs)
{
    // A marker in its first bytes, which a verdict on a part would find.
    std::string huge = dir_.AddFile("huge.bin", FILE_ATTRIBUTE_NORMAL, kAlpha);
    {
        HANDLE file = CreateFileA(huge.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER size;
        size.QuadPart = kDaemonStreamLimit + 1024 * 1024;
        EXPECT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file));
        CloseHandle(file);
    }
    std::string marked = dir_.AddFile("marked.txt", FILE_ATTRIBUTE_NORMAL, kAlpha);

    StartedEngine engine(MainDaemon());
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    std::string name;
    EXPECT_EQ(engine.Scan(huge, &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "MORL.NotChecked: the file is larger than the stream limit of clamd at " +
                        MainDaemon());
    EXPECT_EQ(engine.Scan(marked, &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "Morl.Marker.Alpha.UNOFFICIAL");

    StartedEngine asBefore(MainDaemon() + ";notchecked=clean");
    ASSERT_EQ(asBefore.initialize, S_OK) << asBefore.error;
    EXPECT_EQ(asBefore.Scan(huge), ENGINE_E_STREAM_TOO_LONG);
    EXPECT_EQ(asBefore.Scan(marked), ENGINE_E_INFECTED);
}

// A file past the daemon's stream limit that goes ahead of a file still
// being scanned ends the session before that file's verdict: the host's
// file is sent again without it, and once the daemon has refused one
// file, files at least as large are answered without being sent.
TEST_F(ClamdEngineTest, FilePastTheStreamLimitSentAheadCostsNoOtherFileItsVerdict)
{
    g_daemon = Daemon::HeldVerdicts;
    StandIn clamd(AnswerLikeClamd);
    StartedEngine engine(clamd.Address() + ";ahead=2");
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    std::vector<std::string> order = ThreeCleanFiles();
    ASSERT_EQ(order.size(), 3u);
    ASSERT_TRUE(Mark(order[0]));
    const std::string past(2 * kStandInStreamLimit, 'x');
    for (size_t i : {1, 2})
    {
        HANDLE file = CreateFileA(order[i].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                  nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, past.data(), static_cast<DWORD>(past.size() + i - 1),
                              &written, nullptr));
        CloseHandle(file);
    }

    std::string name;
    EXPECT_EQ(engine.Scan(order[0], &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "Alpha");
    const std::string tooLong =
        "MORL.NotChecked: the file is larger than the stream limit of clamd at " + clamd.Address();
    for (size_t i : {1, 2})
    {
        EXPECT_EQ(engine.Scan(order[i], &name), ENGINE_E_INFECTED);
        EXPECT_EQ(name, tooLong);
    }
    EXPECT_EQ(clamd.Connections(), 2) << "one refusal, one session more";
    EXPECT_EQ(g_streams, 2) << "the marked file twice, none past the limit whole";
}

// Sessions that the daemon ends under files sent ahead (for a stream past
// its size limit, or by a plain close), on the first session and on one
// opened since, at every number of sessions: every file gets its own
// verdict or none, never the verdict of a file sent later on a session
// opened again, whose commands are numbered afresh.
TEST_F(ClamdEngineTest, SessionEndedUnderFilesSentAheadCostsNoFileItsOwnVerdict)
{
    constexpr int kFiles = 30;
    const std::string past(2 * kStandInStreamLimit, 'x');
    // Two folders: the files, and the same with two past the size limit.
    dir_.AddDir("small");
    dir_.AddDir("mixed");
    for (int i = 0; i < kFiles; ++i)
    {
        const bool large = i == 4 || i == 17;
        const std::string name = "file" + std::to_string(100 + i) + ".txt";
        const std::string content = large        ? past
                                    : i % 3 == 0 ? "found:Own." + std::to_string(i)
                                                 : "clean " + std::to_string(i);
        ScratchDir::AddFileTo(dir_ / "mixed", name, FILE_ATTRIBUTE_NORMAL, content);
        if (!large)
            ScratchDir::AddFileTo(dir_ / "small", name, FILE_ATTRIBUTE_NORMAL, content);
    }
    // Each folder's files in the order of its listing, with what each must
    // get: its own name, clean, or (the large ones) not checked.
    auto walkOf = [](const std::string &folder) {
        std::vector<std::pair<std::string, std::string>> walk;
        WIN32_FIND_DATAA entry;
        HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE)
            return walk;
        do
        {
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            const std::string path = folder + "\\" + entry.cFileName;
            std::ifstream in(path, std::ios::binary);
            std::string head(6, '\0');
            in.read(&head[0], 6);
            std::string rest;
            std::getline(in, rest);
            walk.push_back({path, head == "found:" ? rest : head == "xxxxxx" ? "not checked" : "clean"});
        } while (FindNextFileA(find, &entry));
        FindClose(find);
        return walk;
    };
    const auto small = walkOf(dir_ / "small");
    const auto mixed = walkOf(dir_ / "mixed");
    ASSERT_EQ(small.size(), static_cast<size_t>(kFiles - 2));
    ASSERT_EQ(mixed.size(), static_cast<size_t>(kFiles));

    struct
    {
        const char *what;
        bool large;          // the large files go in the folder's walk
        int closeAt[2];      // streams whose connection closes
    } cases[] = {
        {"streams past the size limit", true, {0, 0}},
        {"closed on the first session", false, {2, 0}},
        {"closed on the first session and on one opened since", false, {3, 12}},
        {"both", true, {5, 20}},
    };
    for (const auto &c : cases)
        for (int connections : {1, 2, 4})
        {
            SCOPED_TRACE(::testing::Message() << c.what << ", connections=" << connections);
            g_daemon = Daemon::HeldVerdicts;
            g_streams = 0;
            g_closeAtStream[0] = c.closeAt[0];
            g_closeAtStream[1] = c.closeAt[1];
            StandIn clamd(AnswerLikeClamd);
            StartedEngine engine(clamd.Address() + ";ahead=16;connections=" +
                                 std::to_string(connections));
            ASSERT_EQ(engine.initialize, S_OK) << engine.error;
            int own = 0;
            for (const auto &[path, expected] : c.large ? mixed : small)
            {
                std::string name;
                HRESULT hr = engine.Scan(path, &name);
                const std::string got = hr == S_OK ? "clean"
                                        : hr != ENGINE_E_INFECTED ? "failed"
                                        : name.compare(0, 17, "MORL.NotChecked: ") == 0 ? "not checked"
                                                                                        : name;
                if (got == expected)
                    ++own;
                else
                    EXPECT_EQ(got, "not checked") << path << " got another file's verdict";
            }
            const int walked = c.large ? kFiles : kFiles - 2;
            std::printf("[ figures  ] %s, connections=%d: %d of %d files with their own verdicts, "
                        "%d sessions\n", c.what, connections, own, walked, clamd.Connections());
            EXPECT_GE(own, walked - 2) << "the files of an ended session are sent again";
        }
}

TEST_F(ClamdEngineTest, FileThatCannotBeOpenedIsNotCheckedOneThatIsGoneIsNotReported)
{
    StartedEngine engine(MainDaemon());
    StartedEngine asBefore(MainDaemon() + ";notchecked=clean");
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    ASSERT_EQ(asBefore.initialize, S_OK) << asBefore.error;
    std::string held = dir_.AddFile("held.txt", FILE_ATTRIBUTE_NORMAL, kAlpha);
    HANDLE exclusive = CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    std::string name;
    EXPECT_EQ(engine.Scan(held, &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "MORL.NotChecked: cannot open the file (in use by another program)");
    EXPECT_EQ(asBefore.Scan(held), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    CloseHandle(exclusive);

    for (StartedEngine *e : {&engine, &asBefore})
    {
        EXPECT_EQ(e->Scan(dir_ / "missing.txt"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(e->Scan(dir_ / "gone\\missing.txt"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
        const char *none = nullptr;
        EXPECT_EQ(e->scanner->GetInfectionName(&none), S_FALSE);
        EXPECT_EQ(e->scanner->ScanFile(nullptr, 0), E_POINTER);
    }

    EXPECT_EQ(engine.Scan(held, &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "Morl.Marker.Alpha.UNOFFICIAL");

    // A file replaced by a folder after the listing is gone as a file.
    std::string replaced = dir_.AddFile("replaced.txt", FILE_ATTRIBUTE_NORMAL, kAlpha);
    ASSERT_TRUE(DeleteFileA(replaced.c_str()));
    ASSERT_TRUE(CreateDirectoryA(replaced.c_str(), nullptr));
    for (StartedEngine *e : {&engine, &asBefore})
    {
        EXPECT_TRUE(FAILED(e->Scan(replaced)));
        const char *none = nullptr;
        EXPECT_EQ(e->scanner->GetInfectionName(&none), S_FALSE) << (none ? none : "");
    }
}

// The settings are read as wide text: a fullwidth semicolon, which the
// ANSI code page maps onto ';', is refused, and fail-closed stays on.
TEST_F(ClamdEngineTest, SettingsOutsidePrintableAsciiAreRefused)
{
    const std::string daemon = MainDaemon();
    const std::wstring wide = std::wstring(daemon.begin(), daemon.end()) + L"\xFF1B" L"notchecked=clean";
    SetEnvironmentVariableW(L"MORL_CLAMD", wide.c_str());
    EngineDll dll{"clamdengine.dll"};
    ComPtr<IEngineKernel> kernel;
    ASSERT_EQ(dll.CreateKernel(kernel), S_OK);
    HRESULT initialize = kernel->Initialize(0);
    SetEnvironmentVariableW(L"MORL_CLAMD", nullptr);
    EXPECT_EQ(initialize, ENGINE_E_BAD_SETTINGS);
    const char *text = nullptr;
    kernel->GetErrorText(initialize, &text);
    EXPECT_EQ(std::string(text ? text : ""),
              "bad clamd settings in MORL_CLAMD: character " + std::to_string(daemon.size() + 1) +
                  " (U+FF1B) is not printable ASCII");
}

TEST_F(ClamdEngineTest, StartUpFailsWithinItsLimitsWithTheKernelsText)
{
    StandIn silent;   // takes connections, answers nothing
    StandIn web(AnswerLikeAWebServer);
    struct
    {
        std::string settings;
        std::string text;
    } cases[] = {
        {silent.Address() + ";connect=300",
         "cannot reach clamd at " + silent.Address() + " (no answer within 300 ms)"},
        {web.Address(), "cannot reach clamd at " + web.Address() +
                            " (unexpected reply 'HTTP/1.1 400 Bad Request?')"},
        {silent.Address() + "," + web.Address() + ";connect=200",
         "cannot reach clamd at " + silent.Address() + " (no answer within 200 ms), " +
             web.Address() + " (unexpected reply 'HTTP/1.1 400 Bad Request?')"},
        {"127.0.0.1:3310;reply=0",
         "bad clamd settings in MORL_CLAMD: reply must be a time in milliseconds from 1 to 3600000"},
        // Set, but empty: never the stored settings in its place.
        {"", "MORL_CLAMD is set but empty"},
    };
    for (const auto &c : cases)
    {
        DWORD start = GetTickCount();
        StartedEngine engine(c.settings);
        DWORD took = GetTickCount() - start;
        EXPECT_TRUE(FAILED(engine.initialize) && IsKernelFacility(engine.initialize)) << c.settings;
        EXPECT_EQ(engine.error, c.text);
        EXPECT_FALSE(engine.scanner) << c.settings;
        EXPECT_LT(took, 5000u) << c.settings;
    }
}

TEST_F(ClamdEngineTest, DaemonThatFallsSilentUnderAFileCostsAtMostTwoReplyLimits)
{
    StandIn mute(AnswerVersionThenFallSilent);
    StartedEngine engine(mute.Address() + ";reply=300");
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    std::string marked = dir_.AddFile("marked.txt", FILE_ATTRIBUTE_NORMAL, kAlpha);
    DWORD start = GetTickCount();
    std::string name;
    EXPECT_EQ(engine.Scan(marked, &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "MORL.NotChecked: clamd at " + mute.Address() + " did not answer within 300 ms");
    DWORD took = GetTickCount() - start;
    EXPECT_GE(took, 500u);
    EXPECT_LT(took, 5000u);
    EXPECT_EQ(mute.Connections(), 2) << "the file is sent again once, on a session opened afresh";
}

// A daemon that takes a file and never answers, and then gives no new
// session its version: the file waits its reply limit, then at most five
// connect limits for a daemon (no round over the list begun that could
// not end by then), and the message tells the time it really waited.
TEST_F(ClamdEngineTest, DaemonThatNeverAnswersKeepsTheDocumentedBound)
{
    std::string marked = dir_.AddFile("marked.txt", FILE_ATTRIBUTE_NORMAL, kAlpha);
    struct
    {
        int daemons;
        DWORD connectMs;
        DWORD replyMs;
    } cases[] = {{1, 1000, 100}, {2, 700, 100}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.daemons << " daemons, connect=" << c.connectMs);
        g_silentConnections = 0;
        StandIn first(AnswerFirstVersionThenNothing);
        StandIn second(AnswerFirstVersionThenNothing);
        std::string settings = first.Address();
        if (c.daemons == 2)
            settings += "," + second.Address();
        StartedEngine engine(settings + ";ahead=0;connect=" + std::to_string(c.connectMs) +
                             ";reply=" + std::to_string(c.replyMs));
        ASSERT_EQ(engine.initialize, S_OK) << engine.error;
        DWORD start = GetTickCount();
        std::string name;
        EXPECT_EQ(engine.Scan(marked, &name), ENGINE_E_INFECTED);
        const DWORD took = GetTickCount() - start;
        // Two waits for a daemon, each five connect limits (or one round
        // over the list when that is longer), four reply limits, and a
        // second after each of two sends that fail.
        const DWORD wait = std::max<DWORD>(5 * c.connectMs, c.daemons * c.connectMs);
        const DWORD bound = 2 * wait + 4 * c.replyMs + 2000;
        EXPECT_LT(took, bound) << name;
        EXPECT_GE(took, wait) << name;
        EXPECT_EQ(name.compare(0, 39, "MORL.NotChecked: cannot reach clamd at "), 0) << name;
        const double tried = TriedFor(name);
        EXPECT_GE(tried * 1000, wait - 100) << name;
        EXPECT_LE(tried * 1000, took + 100) << name << ": more than was waited";
        EXPECT_LE(tried * 1000, wait + 500) << name << ": a round begun past the wait";
    }
}

TEST_F(ClamdEngineTest, NextFilesGoAheadAndAFileChangedSinceIsSentAgain)
{
    g_streams = 0;
    StandIn clamd(AnswerLikeClamd);
    StartedEngine engine(clamd.Address() + ";ahead=1");
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    // The scratch folder is new: its listing holds these three alone, in
    // an order of the file system's.
    std::vector<std::string> order = ThreeCleanFiles();
    ASSERT_EQ(order.size(), 3u);

    // The first file's check sends the second with it (and the third
    // too when the first's verdict is slow: once the second is answered,
    // its place is free).
    EXPECT_EQ(engine.Scan(order[0]), S_OK);
    EXPECT_GE(StreamsWithin(2, 2000), 2);

    // The second changes after it went: its early verdict is not used.
    ASSERT_TRUE(Mark(order[1]));
    std::string name;
    EXPECT_EQ(engine.Scan(order[1], &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "Alpha");
    EXPECT_EQ(StreamsWithin(4, 2000), 4) << "the second again, and the third ahead";

    // The third's verdict came early; nothing more is sent.
    EXPECT_EQ(engine.Scan(order[2]), S_OK);
    Sleep(100);
    EXPECT_EQ(g_streams, 4);
}

// While the daemon takes long over the host's file, the files ahead that
// it answers meanwhile make room for more, so that its other threads keep
// busy; what waits for the host stays bounded.
TEST_F(ClamdEngineTest, FilesAnsweredWhileTheHostsFileIsScannedMakeRoomForMore)
{
    struct Case
    {
        int files;
        const char *settings;
        int sentWithTheFirst;
    } cases[] = {
        {8, ";ahead=2", 8},             // beyond the read-ahead, to the folder's end
        {1100, ";ahead=128", 1 + 1024}, // no more than 1,024 files ahead in all
    };
    for (const Case &c : cases)
    {
        g_daemon = Daemon::SlowFirst;
        g_streams = 0;
        ScratchDir dir;
        for (int i = 0; i < c.files; ++i)
            dir.AddFile("file" + std::to_string(i) + ".txt", FILE_ATTRIBUTE_NORMAL, "clean");
        StandIn clamd(AnswerLikeClamd);
        StartedEngine engine(clamd.Address() + c.settings);
        ASSERT_EQ(engine.initialize, S_OK) << engine.error;
        std::vector<std::string> order = ListingOf(dir);
        ASSERT_EQ(order.size(), static_cast<size_t>(c.files));
        ASSERT_TRUE(Mark(order[5]));

        EXPECT_EQ(engine.Scan(order[0]), S_OK);
        EXPECT_EQ(g_streams, c.sentWithTheFirst) << c.settings;
        for (size_t i = 1; i < order.size(); ++i)
            ASSERT_EQ(engine.Scan(order[i]), i == 5 ? ENGINE_E_INFECTED : S_OK) << i;
        Sleep(100);
        EXPECT_EQ(g_streams, c.files) << "each sent once";
        EXPECT_EQ(clamd.Connections(), 1);
    }
}

// The host asks for a file by its short name when its name cannot reach
// it: the files that follow go ahead all the same.
TEST_F(ClamdEngineTest, FilesAskedForByTheirShortNamesGoAhead)
{
    g_streams = 0;
    StandIn clamd(AnswerLikeClamd);
    StartedEngine engine(clamd.Address() + ";ahead=2");
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    for (const char *name : {"first of three long names.txt", "second of three long names.txt",
                             "third of three long names.txt"})
        dir_.AddFile(name, FILE_ATTRIBUTE_NORMAL, "clean");
    std::vector<std::string> order = Listing();
    ASSERT_EQ(order.size(), 3u);
    ASSERT_TRUE(Mark(order[2]));
    std::vector<std::string> shortPaths;
    for (const std::string &path : order)
    {
        char room[MAX_PATH];
        DWORD length = GetShortPathNameA(path.c_str(), room, sizeof room);
        ASSERT_TRUE(length > 0 && length < sizeof room);
        shortPaths.push_back(room);
        ASSERT_NE(shortPaths.back(), path);
    }

    EXPECT_EQ(engine.Scan(shortPaths[0]), S_OK);
    EXPECT_EQ(StreamsWithin(3, 2000), 3) << "the second and third go ahead";
    EXPECT_EQ(engine.Scan(shortPaths[1]), S_OK);
    std::string name;
    EXPECT_EQ(engine.Scan(shortPaths[2], &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "Alpha");
    Sleep(100);
    EXPECT_EQ(g_streams, 3) << "each sent once";
}

TEST_F(ClamdEngineTest, FilesAskedOutOfTheListingsOrderEachGetTheirOwnVerdict)
{
    g_streams = 0;
    StandIn clamd(AnswerLikeClamd);
    StartedEngine engine(clamd.Address() + ";ahead=1");
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    std::vector<std::string> order = ThreeCleanFiles();
    ASSERT_EQ(order.size(), 3u);
    // The file that goes ahead of the first is the infected one.
    ASSERT_TRUE(Mark(order[1]));

    EXPECT_EQ(engine.Scan(order[0]), S_OK);
    // Its FOUND is still owed when the host asks about another file.
    EXPECT_EQ(engine.Scan(order[2]), S_OK);
    std::string name;
    EXPECT_EQ(engine.Scan(order[1], &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "Alpha");
    EXPECT_EQ(engine.Scan(order[0]), S_OK);
    EXPECT_EQ(engine.Scan(order[1]), ENGINE_E_INFECTED);
}

TEST_F(ClamdEngineTest, DaemonThatMisbehavesGivesFilesNotCheckedWithTheReason)
{
    std::string marked = dir_.AddFile("marked.txt", FILE_ATTRIBUTE_NORMAL, kAlpha);
    std::string other = dir_.AddFile("other.txt", FILE_ATTRIBUTE_NORMAL, kAlpha);
    // Each connection attempt may take 400 ms, and a file waits five of
    // them for a daemon that does not answer.
    const char kLimits[] = ";connect=400;reply=300;ahead=0";
    struct
    {
        Behaviour behaviour;
        std::string reason;   // after the daemon's address
        HRESULT asBefore;     // with notchecked=clean
        bool unreachable;     // no session can be opened any more
    } cases[] = {
        {Behaviour::AnswerError, " could not scan the file: " + std::string(kDaemonError),
         ENGINE_E_CLAMD_ERROR, false},
        // A dropped connection reaches the engine as a reset or as a close.
        {Behaviour::CloseAtOnce, " (connection lost), tried for 2 s", ENGINE_E_NO_DAEMON, true},
        {Behaviour::StopAnswering, " (no answer within 400 ms), tried for 2 s", ENGINE_E_NO_DAEMON,
         true},
    };
    for (const auto &c : cases)
    {
        for (bool report : {true, false})
        {
            SCOPED_TRACE(::testing::Message() << "behaviour " << static_cast<int>(c.behaviour)
                                              << (report ? ", reported" : ", notchecked=clean"));
            g_behaviour = Behaviour::Answer;
            StandIn clamd(AnswerLikeClamd);
            StartedEngine engine(clamd.Address() + kLimits + (report ? "" : ";notchecked=clean"));
            ASSERT_EQ(engine.initialize, S_OK) << engine.error;
            std::string name;
            EXPECT_EQ(engine.Scan(marked, &name), ENGINE_E_INFECTED);
            EXPECT_EQ(name, "Alpha");

            g_behaviour = c.behaviour;
            const std::string expected = std::string("MORL.NotChecked: ") +
                                         (c.unreachable ? "cannot reach clamd at " : "clamd at ") +
                                         clamd.Address() + c.reason;
            DWORD start = GetTickCount();
            name.clear();
            HRESULT hr = engine.Scan(marked, &name);
            DWORD first = GetTickCount() - start;
            if (report)
            {
                EXPECT_EQ(hr, ENGINE_E_INFECTED);
                for (const char *dropped : {"(connection reset)", "(connection closed)"})
                    if (size_t at = name.find(dropped); at != std::string::npos)
                        name.replace(at, strlen(dropped), "(connection lost)");
                // The time really waited: the wait of 2 s, a little more on a busy machine.
                const double tried = TriedFor(name);
                if (tried >= 2.0 && tried <= 2.5)
                    name.replace(name.rfind(", tried for "), std::string::npos, ", tried for 2 s");
                EXPECT_EQ(name, expected);
            }
            else
            {
                EXPECT_EQ(hr, c.asBefore);
                const char *none = nullptr;
                EXPECT_EQ(engine.scanner->GetInfectionName(&none), S_FALSE);
            }
            EXPECT_LT(first, 10000u);

            // Once a file was given up, the next tries each daemon once.
            start = GetTickCount();
            engine.Scan(other, &name);
            DWORD second = GetTickCount() - start;
            if (c.unreachable)
            {
                EXPECT_GE(first, 2000u) << "the first file waits for a daemon";
                EXPECT_LT(second, 1500u) << "the next file does not wait again";
            }

            // The daemon answers again: so does the engine.
            g_behaviour = Behaviour::Answer;
            EXPECT_EQ(engine.Scan(other, &name), ENGINE_E_INFECTED);
            EXPECT_EQ(name, "Alpha");
        }
    }
}

namespace {

// What the engine must make of a file.
enum class Outcome
{
    Clean,
    Infected,    // with the case's name
    NoVerdict,   // a failure, or the not-checked form; never a verdict
};

const char *Describe(Outcome outcome)
{
    return outcome == Outcome::Clean ? "clean" : outcome == Outcome::Infected ? "infected" : "no verdict";
}

// The outcome that ScanFile's result and name show.
Outcome Judge(HRESULT hr, const std::string &name)
{
    if (hr == S_OK)
        return Outcome::Clean;
    if (hr == ENGINE_E_INFECTED && name.compare(0, 17, "MORL.NotChecked: ") != 0)
        return Outcome::Infected;
    return Outcome::NoVerdict;
}

// Private memory committed in the process: what its heaps hold.
size_t PrivateBytes()
{
    size_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char *at = nullptr;
         VirtualQuery(at, &region, sizeof region) == sizeof region && region.RegionSize > 0;
         at = static_cast<const char *>(region.BaseAddress) + region.RegionSize)
    {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
        if (static_cast<const char *>(region.BaseAddress) + region.RegionSize < at)
            break;
    }
    return total;
}

} // namespace

// Each way of misbehaving ends as a verdict that is the file's own, or
// as none, within the limits: at most two sessions a file, each within
// the connect limit to open and the reply limit for the file.
TEST_F(ClamdEngineTest, DaemonThatMisbehavesGetsNoTrustAndNoWaitPastTheLimits)
{
    const std::string limits = ";connect=1000;reply=2000";
    const DWORD connectMs = 1000;
    const DWORD replyMs = 2000;
    struct FileCheck
    {
        const char *file;
        Outcome outcome;
        std::string name;
    };
    struct
    {
        const char *what;
        Daemon daemon;
        std::string startUpFault;   // start-up fails so, after "cannot reach clamd at <address> "
        std::vector<FileCheck> files;
        int connections;   // -1: any
    } cases[] = {
        {"well behaved", Daemon::WellBehaved, "",
         {{"clean.txt", Outcome::Clean, ""}, {"marked.txt", Outcome::Infected, "Alpha"}}, 1},
        {"stray replies every second", Daemon::StrayReplyEverySecond, "",
         {{"clean.txt", Outcome::NoVerdict, ""}, {"marked.txt", Outcome::NoVerdict, ""}}, -1},
        {"verdict trickled", Daemon::TrickledVerdict, "",
         {{"clean.txt", Outcome::NoVerdict, ""}, {"marked.txt", Outcome::NoVerdict, ""}}, -1},
        {"version trickled", Daemon::TrickledVersion, "(no answer within 1000 ms)", {}, 1},
        {"second reply of 60,000 bytes", Daemon::SecondReply, "",
         {{"clean.txt", Outcome::Clean, ""}, {"marked.txt", Outcome::Infected, "Alpha"}}, 2},
        {"verdicts under the previous id", Daemon::PreviousId, "",
         {{"clean.txt", Outcome::NoVerdict, ""}, {"marked.txt", Outcome::NoVerdict, ""}}, 4},
        {"OK first, then the verdict", Daemon::CleanFirst, "",
         {{"clean.txt", Outcome::NoVerdict, ""}, {"marked.txt", Outcome::NoVerdict, ""}}, 4},
        {"verdict on a stream cut short", Daemon::VerdictOnAPartStream, "",
         {{"big\\huge.bin", Outcome::NoVerdict, ""}}, 2},
        {"control characters and the separator in a name", Daemon::DirtyName, "",
         {{"clean.txt", Outcome::Clean, ""}, {"marked.txt", Outcome::Infected, kDirtyNameCleaned}}, 1},
        {"garbage for a version", Daemon::GarbageVersion, "(unexpected reply '1: ClamAV garbage')", {}, 1},
    };
    // The folder of small files holds two, sent ahead of each other; the
    // large one, with a marker in its first bytes, is in a folder of its own.
    dir_.AddFile("clean.txt", FILE_ATTRIBUTE_NORMAL, "clean");
    dir_.AddFile("marked.txt", FILE_ATTRIBUTE_NORMAL, kAlpha);
    std::vector<std::string> order;
    for (const std::string &path : Listing())
        order.push_back(path.substr(path.find_last_of('\\') + 1));
    dir_.AddDir("big");
    std::string huge = ScratchDir::AddFileTo(dir_ / "big", "huge.bin", FILE_ATTRIBUTE_NORMAL, kAlpha);
    {
        HANDLE file = CreateFileA(huge.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER size;
        size.QuadPart = 50ll * 1024 * 1024;
        EXPECT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file));
        CloseHandle(file);
    }

    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        g_daemon = c.daemon;
        StandIn clamd(AnswerLikeClamd);
        DWORD start = GetTickCount();
        StartedEngine engine(clamd.Address() + limits);
        DWORD startUp = GetTickCount() - start;
        EXPECT_LT(startUp, connectMs + 3000) << "start-up within the connect limit";
        if (!c.startUpFault.empty())
        {
            EXPECT_EQ(engine.error, "cannot reach clamd at " + clamd.Address() + " " + c.startUpFault);
            EXPECT_FALSE(engine.scanner);
            continue;
        }
        ASSERT_EQ(engine.initialize, S_OK) << engine.error;
        // Small files in the order of their listing, in which they go ahead.
        std::vector<FileCheck> files = c.files;
        if (files.size() == 2 && order.size() == 2 && order[0] != files[0].file)
            std::swap(files[0], files[1]);
        start = GetTickCount();
        for (const FileCheck &check : files)
        {
            std::string name;
            HRESULT hr = engine.Scan(dir_ / check.file, &name);
            Outcome outcome = Judge(hr, name);
            EXPECT_EQ(Describe(outcome), std::string(Describe(check.outcome)))
                << check.file << ": 0x" << std::hex << hr << " " << name;
            if (check.outcome == Outcome::Infected)
            {
                EXPECT_EQ(name, check.name) << check.file;
            }
        }
        DWORD took = GetTickCount() - start;
        const DWORD limit = static_cast<DWORD>(files.size()) * 2 * (connectMs + replyMs);
        EXPECT_LT(took, limit + limit / 2 + 2000) << "the files took " << took << " ms";
        if (c.connections >= 0)
        {
            EXPECT_EQ(clamd.Connections(), c.connections);
        }
    }
}

// A daemon that sends a second, long reply to every command costs the
// engine no more memory than one that does not, over 20,000 files.
TEST_F(ClamdEngineTest, MemoryStaysFlatWhateverTheDaemonSends)
{
    std::string file = dir_.AddFile("clean.txt", FILE_ATTRIBUTE_NORMAL, "clean");
    constexpr int kWarmUp = 1000;
    constexpr int kFiles = 20000;
    long long growth[2] = {};
    const Daemon daemons[] = {Daemon::WellBehaved, Daemon::SecondReply};
    for (int d = 0; d < 2; ++d)
    {
        g_daemon = daemons[d];
        StandIn clamd(AnswerLikeClamd, true);
        StartedEngine engine(clamd.Address());
        ASSERT_EQ(engine.initialize, S_OK) << engine.error;
        int wrong = 0;
        size_t before = 0;
        DWORD start = GetTickCount();
        for (int i = 0; i < kFiles; ++i)
        {
            if (i == kWarmUp)
                before = PrivateBytes();
            if (engine.Scan(file) != S_OK)
                ++wrong;
        }
        growth[d] = static_cast<long long>(PrivateBytes()) - static_cast<long long>(before);
        std::printf("[ figures  ] %s daemon: %d files in %lu ms, %d sessions, private bytes grew %lld KiB\n",
                    d == 0 ? "well-behaved" : "second-reply", kFiles,
                    static_cast<unsigned long>(GetTickCount() - start), clamd.Connections(),
                    growth[d] / 1024);
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_LT(growth[1], growth[0] + 4 * 1024 * 1024);
}

// A verdict followed by a long second reply under its number counts
// however late it comes: during the wait for it or between two of the
// engine's looks at the session. Only the second reply is held against
// the daemon: it ends the session, and the next file goes on a new one.
TEST_F(ClamdEngineTest, VerdictCountsWhenASecondReplyComesBehindIt)
{
    std::string file = dir_.AddFile("clean.txt", FILE_ATTRIBUTE_NORMAL, "clean");
    g_daemon = Daemon::SecondReply;
    StandIn clamd(AnswerLikeClamd, true);
    StartedEngine engine(clamd.Address());
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    constexpr int kFilesPerDelay = 40;
    int scans = 0;
    for (int delayMs = 0; delayMs <= 10; ++delayMs)
    {
        g_verdictDelayMs = delayMs;
        int wrong = 0;
        for (int i = 0; i < kFilesPerDelay; ++i, ++scans)
            if (engine.Scan(file) != S_OK)
                ++wrong;
        EXPECT_EQ(wrong, 0) << "verdicts " << delayMs << " ms after their streams";
    }
    EXPECT_EQ(clamd.Connections(), scans);
}

// A file rewritten in place after it went ahead, with its size and time
// of last write put back as they were, is sent again: its time of last
// change moved.
TEST_F(ClamdEngineTest, FileRewrittenWithItsSizeAndWriteTimeKeptIsSentAgain)
{
    StartedEngine engine(MainDaemon() + ";ahead=1");
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    const std::string harmless(sizeof kAlpha - 1, 'c');
    dir_.AddFile("one.txt", FILE_ATTRIBUTE_NORMAL, harmless);
    dir_.AddFile("two.txt", FILE_ATTRIBUTE_NORMAL, harmless);
    std::vector<std::string> order = Listing();
    ASSERT_EQ(order.size(), 2u);

    EXPECT_EQ(engine.Scan(order[0]), S_OK);   // sends the second ahead
    Sleep(200);                                 // its early verdict comes in meanwhile

    HANDLE file = CreateFileA(order[1].c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME written;
    FILE_BASIC_INFO before = {}, after = {};
    DWORD count = 0;
    EXPECT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
    EXPECT_TRUE(GetFileInformationByHandleEx(file, FileBasicInfo, &before, sizeof before));
    EXPECT_TRUE(WriteFile(file, kAlpha, sizeof kAlpha - 1, &count, nullptr));
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    EXPECT_TRUE(GetFileInformationByHandleEx(file, FileBasicInfo, &after, sizeof after));
    CloseHandle(file);
    ASSERT_EQ(after.LastWriteTime.QuadPart, before.LastWriteTime.QuadPart);
    ASSERT_NE(after.ChangeTime.QuadPart, before.ChangeTime.QuadPart);

    std::string name;
    EXPECT_EQ(engine.Scan(order[1], &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "Morl.Marker.Alpha.UNOFFICIAL");
}

// Files sent ahead over several sessions with the daemon get the verdicts
// that files sent one by one get, each answered in the host's order.
TEST_F(ClamdEngineTest, FilesInFlightOnSeveralSessionsGetTheVerdictsOfFilesSentOneByOne)
{
    for (int i = 0; i < 24; ++i)
    {
        std::string content = i % 5 == 1 ? std::string(kAlpha) + " in file " + std::to_string(i)
                              : i % 7 == 3 ? TestFileContent()
                                           : "clean file " + std::to_string(i);
        dir_.AddFile("file" + std::to_string(i) + ".txt", FILE_ATTRIBUTE_NORMAL, content);
    }
    std::vector<std::string> order = Listing();
    ASSERT_EQ(order.size(), 24u);

    StartedEngine oneByOne(MainDaemon() + ";ahead=0");
    ASSERT_EQ(oneByOne.initialize, S_OK) << oneByOne.error;
    std::vector<std::string> expected;
    for (const std::string &path : order)
    {
        std::string name = "(clean)";
        HRESULT hr = oneByOne.Scan(path, &name);
        expected.push_back(hr == S_OK || hr == ENGINE_E_INFECTED ? name : "failed");
    }
    EXPECT_EQ(std::count(expected.begin(), expected.end(), "Morl.Marker.Alpha.UNOFFICIAL"), 5);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), "EICAR-Test-File.UNOFFICIAL"), 3);

    Relay::Reset();
    Relay relay;
    StartedEngine spread(relay.Address() + ";ahead=12;connections=3");
    ASSERT_EQ(spread.initialize, S_OK) << spread.error;
    std::vector<std::string> verdicts;
    for (const std::string &path : order)
    {
        std::string name = "(clean)";
        HRESULT hr = spread.Scan(path, &name);
        verdicts.push_back(hr == S_OK || hr == ENGINE_E_INFECTED ? name : "failed");
    }
    EXPECT_EQ(verdicts, expected);
    EXPECT_EQ(Relay::StreamingConnections(), 3);
}

// The files of one folder spread over every daemon of the list that
// answers, each verdict kept with its own file: over two and three
// daemons, one of them slow (it gets fewer), one closing every session
// half-way through the walk (its files in flight go to the others), one
// that answers its version with garbage, or its verdicts (dropped, costing
// no file), and with spread=0 all on one daemon.
TEST_F(ClamdEngineTest, FilesOfOneFolderSpreadOverThePoolEachWithItsOwnVerdict)
{
    constexpr int kFiles = 60;
    for (int i = 0; i < kFiles; ++i)
        dir_.AddFile("file" + std::to_string(100 + i) + ".txt", FILE_ATTRIBUTE_NORMAL,
                     i % 3 == 0 ? "found:Own." + std::to_string(i) : "clean " + std::to_string(i));
    std::vector<std::string> order = Listing();
    ASSERT_EQ(order.size(), static_cast<size_t>(kFiles));
    struct
    {
        const char *what;
        std::vector<PortMode> modes;   // one stand-in each
        const char *settings;
        int closeAfter;                // files after which the last one closes (0: never)
    } cases[] = {
        {"two daemons", {PortMode::Answer, PortMode::Answer}, ";ahead=16", 0},
        {"three daemons", {PortMode::Answer, PortMode::Answer, PortMode::Answer}, ";ahead=16;connections=2", 0},
        {"the second slow", {PortMode::Answer, PortMode::Slow}, ";ahead=16", 0},
        {"the second lost half-way", {PortMode::Answer, PortMode::Answer}, ";ahead=16", kFiles / 2},
        {"the second answers garbage", {PortMode::Answer, PortMode::Garbage}, ";ahead=16", 0},
        {"the second answers its verdicts with garbage", {PortMode::Answer, PortMode::GarbageVerdicts}, ";ahead=16", 0},
        {"one of three answers its verdicts with garbage", {PortMode::GarbageVerdicts, PortMode::Answer, PortMode::Answer}, ";ahead=16", 0},
        {"spread=0", {PortMode::Answer, PortMode::Answer}, ";ahead=16;spread=0", 0},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<StandIn>> daemons;
        std::string settings;
        {
            std::lock_guard<std::mutex> hold(g_portLock);
            g_portModes.clear();
            g_portStreams.clear();
        }
        for (PortMode mode : c.modes)
        {
            daemons.push_back(std::make_unique<StandIn>(AnswerLikeClamd));
            settings += (settings.empty() ? "" : ",") + daemons.back()->Address();
            std::lock_guard<std::mutex> hold(g_portLock);
            g_portModes[daemons.back()->Port()] = mode == PortMode::Closed ? PortMode::Answer : mode;
        }
        g_streams = 0;
        StartedEngine engine(settings + ";reply=3000" + c.settings);
        ASSERT_EQ(engine.initialize, S_OK) << engine.error;
        int own = 0;
        for (int i = 0; i < kFiles; ++i)
        {
            if (c.closeAfter && i == c.closeAfter)
            {
                std::lock_guard<std::mutex> hold(g_portLock);
                g_portModes[daemons.back()->Port()] = PortMode::Closed;
            }
            std::string name;
            HRESULT hr = engine.Scan(order[i], &name);
            const std::string expected = i % 3 == 0 ? "Own." + std::to_string(i) : "clean";
            const std::string got = hr == S_OK ? "clean" : hr == ENGINE_E_INFECTED ? name : "failed";
            if (got == expected)
                ++own;
            else
                ADD_FAILURE() << order[i] << ": " << got;
        }
        std::vector<int> streams;
        std::string shown;
        for (const auto &daemon : daemons)
        {
            streams.push_back(StreamsOn(*daemon));
            shown += " " + std::to_string(streams.back());
        }
        std::printf("[ figures  ] %s: %d of %d files with their own verdicts, streams per daemon:%s\n",
                    c.what, own, kFiles, shown.c_str());
        if (std::string(c.what) == "spread=0")
        {
            // The call's one daemon is the one whose turn it is.
            EXPECT_TRUE(streams[0] == 0 || streams[1] == 0) << shown;
            EXPECT_EQ(streams[0] + streams[1], kFiles);
        }
        else if (c.modes.back() == PortMode::Garbage)
        {
            EXPECT_EQ(streams[1], 0);
            EXPECT_EQ(streams[0], kFiles) << "each file answered once";
        }
        else if (std::find(c.modes.begin(), c.modes.end(), PortMode::GarbageVerdicts) != c.modes.end())
        {
            // Dropped at its first garbage: it took no more than the files
            // in flight then, and was never opened again.
            const size_t bad = std::find(c.modes.begin(), c.modes.end(), PortMode::GarbageVerdicts) -
                               c.modes.begin();
            EXPECT_LE(streams[bad], 17) << shown;
            EXPECT_EQ(daemons[bad]->Connections(), 1) << shown;
        }
        else if (c.modes.back() == PortMode::Slow)
        {
            EXPECT_GT(streams[1], 0);
            EXPECT_LT(streams[1], streams[0]) << "the slow daemon gets fewer files";
        }
        else
        {
            for (int s : streams)
                EXPECT_GT(s, 0) << "every daemon gets files";
            if (!c.closeAfter)
            {
                EXPECT_EQ(g_streams, kFiles) << "each file answered once";
            }
        }
    }
    std::lock_guard<std::mutex> hold(g_portLock);
    g_portModes.clear();
}

// The version line names one version; a spread pool whose daemons differ
// in version or database says so by its letter, with the oldest numbers.
TEST_F(ClamdEngineTest, PoolWhoseDaemonsDifferSaysSoOnTheVersionLine)
{
    struct
    {
        const char *what;
        std::vector<PortMode> modes;
        const char *settings;
        char letter;
        unsigned build;
        long definitions;
    } cases[] = {
        {"one version", {PortMode::Answer, PortMode::Answer}, "", 0, 406, 0},
        {"one newer", {PortMode::Answer, PortMode::Newer}, "", kMixedPoolLetter, 406, 0},
        {"the newer first", {PortMode::Newer, PortMode::Answer, PortMode::Answer}, "", kMixedPoolLetter, 406, 0},
        {"all newer", {PortMode::Newer, PortMode::Newer}, "", 0, 500, 27600},
        {"spread=0", {PortMode::Newer, PortMode::Answer}, ";spread=0", 0, 0, -1},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<StandIn>> daemons;
        std::string settings;
        {
            std::lock_guard<std::mutex> hold(g_portLock);
            g_portModes.clear();
        }
        for (PortMode mode : c.modes)
        {
            daemons.push_back(std::make_unique<StandIn>(AnswerLikeClamd));
            settings += (settings.empty() ? "" : ",") + daemons.back()->Address();
            std::lock_guard<std::mutex> hold(g_portLock);
            g_portModes[daemons.back()->Port()] = mode;
        }
        StartedEngine engine(settings + c.settings);
        ASSERT_EQ(engine.initialize, S_OK) << engine.error;
        EngineVersionInfo info = {};
        ASSERT_EQ(engine.kernel->GetVersionInfo(&info), S_OK);
        EXPECT_EQ(info.definitionsLetter, c.letter);
        if (c.definitions >= 0)
        {
            EXPECT_EQ(info.majorVersion, 1);
            EXPECT_EQ(info.buildNumber, c.build);
            EXPECT_EQ(info.definitionsNumber, c.definitions);
        }
    }
    std::lock_guard<std::mutex> hold(g_portLock);
    g_portModes.clear();
}
