// A clamd of the tests' own on a free loopback port, for what the suite's
// real daemon will not do: answer wrongly, late or not at all, or in an
// order the test sets. Every way it can behave is a row of one table,
// Behaviour; a test picks a row when it starts the stand-in and may move
// it to another row while the engine runs. The scripts' stand-in
// (tests/stand-ins/stand_in_clamd.py) has the rows "error", "close" and
// "silent" of this table, by those names.
#pragma once

#include "common/unique_any.h"

#include <winsock2.h>
#include <windows.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace stand_in {

// A stream that holds the marker gets the verdict "Alpha FOUND"; one that
// begins "found:NAME" gets "NAME FOUND", so that a verdict given to another
// file shows; any other gets "OK".
constexpr char kMarker[] = "MORL-MARKER-ALPHA";
constexpr char kMarkerName[] = "Alpha";
// The message of the "error" row.
constexpr char kDaemonError[] = "Can't create temporary file";
// The infection's name of the DirtyName row, and what a terminal may be shown of it.
constexpr char kDirtyName[] = "Alpha\r\x1b[2J\x07\b  ***Infects***  x";
constexpr char kDirtyNameCleaned[] = "Alpha??[2J??  ???Infects???  x";
// The stream limit of the HeldVerdicts row.
constexpr size_t kStreamLimit = 1024 * 1024;

// The table. Unless a row says otherwise, each session gets "1: ClamAV
// 1.4.6" for its zVERSION and a verdict under its command's number for
// each zINSTREAM; the rows "error", "close" and "silent" answer the first
// session's zVERSION so, and misbehave from then on: from the start, or
// from when the stand-in is moved onto them.
enum class Behaviour
{
    Answer,                  // as clamd does
    AnswerError,             // "error": every stream "<id>: Can't create temporary file ERROR"
    Close,                   // "close": closes each connection at its next command, and as
                             // soon as it is accepted
    Silent,                  // "silent": takes every byte and answers nothing
    Deaf,                    // takes every byte and answers nothing, the first session's
                             // zVERSION neither
    SilentAfterVersion,      // each session's zVERSION answered, then nothing
    NeverAccept,             // connections wait in the backlog, never taken
    WebServer,               // an HTTP 400 for whatever comes first
    Relay,                   // every byte to and from the daemon on RelayTo's port,
                             // its streams counted
    StrayReplyEverySecond,   // never answers a stream; "1: stream: OK" every second
    TrickledVerdict,         // each verdict one byte every 1.5 s
    TrickledVersion,         // the version's reply one byte every 1.5 s
    SecondReply,             // each verdict (SetVerdictDelay after its stream), then a reply
                             // of 60,000 bytes under its number
    PreviousId,              // each verdict under the number of the command before
    CleanFirst,              // "stream: OK" under the stream's number, then the real verdict
    VerdictOnAPartStream,    // "stream: OK" after 1 MiB of a stream, then closes
    DirtyName,               // a marked stream's name is kDirtyName
    GarbageVersion,          // "ClamAV garbage" for zVERSION
    GarbageVerdicts,         // "garbage" (no command's number) for every stream
    NewerVersion,            // "ClamAV 1.5.0/27600/Thu Dec 18 09:12:00 2026" for zVERSION
    Slow,                    // each verdict 200 ms after its stream
    HeldVerdicts,            // verdicts wait while the next command follows within
                             // HoldVerdictsFor's time (200 ms); a
                             // stream past kStreamLimit is refused as past the size limit,
                             // and the session ends with the verdicts it holds; so does the
                             // session that takes a stream that CloseAtStreams names
    SlowFirst,               // the first stream's verdict waits until HoldFirstVerdictUntil's
                             // streams have come and then nothing for 300 ms, or until
                             // nothing has come for 5 s
};

class StandInClamd
{
public:
    // oneAtATime: each connection is served to its end before the next is
    // taken, on one thread, for a client that never holds two at once.
    explicit StandInClamd(Behaviour behaviour = Behaviour::Answer, bool oneAtATime = false);
    StandInClamd(const StandInClamd &) = delete;
    StandInClamd &operator=(const StandInClamd &) = delete;
    ~StandInClamd();

    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    unsigned short Port() const { return port_; }

    // Moves the stand-in onto another row: sessions open already follow
    // it from their next command on.
    void Become(Behaviour behaviour) { behaviour_ = behaviour; }
    void SetVerdictDelay(int ms) { verdictDelayMs_ = ms; }
    // Streams numbered over all sessions from 1; 0 names none.
    void CloseAtStreams(int first, int second)
    {
        closeAtStream_[0] = first;
        closeAtStream_[1] = second;
    }
    void HoldFirstVerdictUntil(int streams) { holdFirstUntil_ = streams; }
    // HeldVerdicts: how long a verdict waits for the next command (200 ms).
    void HoldVerdictsFor(int ms) { holdMs_ = ms; }
    void RelayTo(unsigned short port) { relayPort_ = port; }

    // Connections accepted, streams taken whole (Relay: zINSTREAM commands
    // passed on), and Relay's connections that carried a stream.
    int Connections() const { return connections_; }
    int Streams() const { return streams_; }
    int StreamingConnections() const { return streamingConnections_; }
    // Waits until count streams have come, for at most ms; returns the streams.
    int StreamsWithin(int count, DWORD ms) const;
    // Waits until every session the client opened has ended, for at most
    // ms; returns the streams, which no more can then join.
    int StreamsOnceSessionsEnd(DWORD ms) const;

private:
    struct Served
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    using UniqueListener = UniqueAny<SOCKET, &closesocket, static_cast<std::intptr_t>(INVALID_SOCKET)>;

    void Accept();
    void JoinEnded();
    void Serve(SOCKET client, bool first);
    // What one session has taken and owes.
    struct SessionState
    {
        SessionState(SOCKET session, bool isFirst) : client(session), first(isFirst) {}

        SOCKET client;
        bool first;                    // the stand-in's first session
        std::string buffer;            // bytes taken and not yet read
        std::string held;              // HeldVerdicts: verdicts not yet sent, each with its zero
        std::string slow;              // SlowFirst: the first stream's verdict, while it waits
        bool slowToCome = true;
        bool versionAnswered = false;
        unsigned id = 0;               // the number of the last command
        // The rows "error", "close" and "silent" answer this zVERSION still.
        bool FirstVersionOwed() const { return first && !versionAnswered; }
    };

    void ServeLikeClamd(SOCKET client, bool first);
    bool NextCommand(SessionState &session, std::string &command);
    bool AnswerVersion(SessionState &session);
    bool AnswerStream(SessionState &session);
    bool ReceiveStream(SOCKET client, std::string &buffer, unsigned id, std::string &stream);
    std::string Verdict(const std::string &stream, unsigned id) const;
    bool Refuse(SOCKET client, unsigned id);
    void RelayToDaemon(SOCKET client);

    std::atomic<Behaviour> behaviour_;
    const bool oneAtATime_;
    std::atomic<int> verdictDelayMs_{0};
    std::atomic<int> closeAtStream_[2] = {{0}, {0}};
    std::atomic<int> holdFirstUntil_{0};
    std::atomic<int> holdMs_{200};
    std::atomic<unsigned short> relayPort_{0};
    std::atomic<int> connections_{0};
    std::atomic<int> streams_{0};
    std::atomic<int> streamingConnections_{0};
    std::atomic<int> open_{0};   // connections accepted and not yet ended
    UniqueListener listener_;
    unsigned short port_ = 0;
    std::thread acceptor_;
    std::list<Served> served_;
};

} // namespace stand_in
