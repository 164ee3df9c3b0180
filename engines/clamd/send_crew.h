// Threads that stream files to several sessions at once. One thread reads
// a file and sends it at a few hundred MB/s under Wine, less than a pool
// of daemons takes in, so the files sent ahead to different sessions go
// side by side: each session's files in order on one thread, the first
// session's on the caller's. Run returns only when every stream has ended,
// so no session is touched by two threads at once, and the caller's
// bookkeeping stays on one thread.
//
// The threads are made on the first Run that needs them and end with the
// crew, before its owner's last Release returns (the DLL may be unloaded
// right after).
#pragma once

#include "engines/clamd/session.h"
#include "engines/clamd/socket.h"
#include "common/unique_handle.h"

#include <windows.h>
#include <memory>
#include <vector>

// One file to stream, and what came of it.
struct OutgoingFile
{
    HANDLE file = nullptr;
    LONGLONG size = 0;
    SendOutcome outcome;   // SessionLost until sent
};

// The files that go on one session, in order; each stream keeps to what
// is left of by when one is given, else to limitMs.
struct SendJob
{
    ClamdSession *session = nullptr;
    std::vector<OutgoingFile *> files;
    const Deadline *by = nullptr;
    unsigned limitMs = 0;
};

// The threads beside the caller's, at most.
constexpr size_t kMaxSendThreads = 7;

class SendCrew
{
public:
    SendCrew() = default;
    SendCrew(const SendCrew &) = delete;
    SendCrew &operator=(const SendCrew &) = delete;
    ~SendCrew();

    // Runs every job, the first on the caller's thread with buffer, the
    // others on the crew's; a job whose thread cannot be made runs on the
    // caller's after the first. Returns when all have ended: each stream
    // keeps to its limit, so the wait does too.
    void Run(std::vector<SendJob> &jobs, StreamBuffer &buffer);
    // Runs the job on the caller's thread.
    static void RunHere(SendJob &job, StreamBuffer &buffer);

private:
    struct Hand
    {
        UniqueHandle thread;
        UniqueHandle start;   // set: a job is given, or the crew ends
        UniqueHandle done;    // set: the job has ended
        StreamBuffer buffer;
        SendJob *job = nullptr;
        bool stop = false;
    };
    static DWORD WINAPI Work(void *hand);
    // The i-th hand, made if need be; nullptr when its thread cannot be.
    Hand *HandAt(size_t i);

    std::vector<std::unique_ptr<Hand>> hands_;
};
