// One session with one clamd daemon over TCP: opened with zIDSESSION and
// zVERSION, then one zINSTREAM per file, and ended with zEND. Nothing the
// daemon sends is taken on trust: every wait keeps to a limit for the
// whole of what it waits for, every reply must answer a command that is
// still owed one, once, and what is held for the session stays small.
#pragma once

#include "engines/clamd/owed_replies.h"
#include "engines/clamd/reply_parser.h"
#include "engines/clamd/settings.h"
#include "engines/clamd/socket.h"
#include "engines/clamd/version_mapping.h"

#include <windows.h>
#include <string>
#include <vector>

// The bytes of a file go out in chunks of this size, read straight into
// the buffer that is sent, so memory stays flat whatever the file's size.
constexpr size_t kChunkBytes = 1024 * 1024;

// A reply longer than this is not clamd's: the session is dropped.
constexpr size_t kMaxReplyBytes = 64 * 1024;

// Commands that may wait for their replies at one time (files in flight,
// and as many given up whose replies are still to come and be dropped).
constexpr size_t kMaxOwedReplies = 288;

// The bytes of the files sent ahead that the daemon may hold at one time
// (it keeps each stream in a file until it has scanned it); the first file
// ahead goes whatever its size.
constexpr LONGLONG kMaxBytesAhead = 256ll * 1024 * 1024;

// What is kept of the verdicts that came before the host asked for their
// files: at most this many files ahead, answered or not, and replies of at
// most this many bytes in all (a reply itself may be of kMaxReplyBytes).
constexpr size_t kMaxFilesAhead = 1024;
constexpr size_t kMaxHeldReplyBytes = 1024 * 1024;

// Room for the command, a chunk with its length and the stream's end.
class StreamBuffer
{
public:
    StreamBuffer();
    char *Data() { return bytes_.data(); }

private:
    std::vector<char> bytes_;
};

struct SendOutcome
{
    enum class Kind
    {
        Sent,             // id is the command's number: Await gives its reply
        FileUnreadable,   // fileError holds the reason; nothing is owed for it
        SessionLost,      // the daemon went away, ended the session or broke the protocol
    };
    Kind kind = Kind::SessionLost;
    unsigned id = 0;
    DWORD fileError = 0;
};

// Several streams may be sent before their replies are read: the daemon
// scans them side by side and answers each by its command's number.
class ClamdSession
{
public:
    ClamdSession() = default;
    ClamdSession(const ClamdSession &) = delete;
    ClamdSession &operator=(const ClamdSession &) = delete;
    ~ClamdSession() { End(); }

    // Connects, opens a session and reads the daemon's version, all within
    // limitMs (0: the connect limit). False, with the reason, when that fails.
    bool Open(const DaemonAddress &address, const ClamdSettings &settings, std::string &reason,
              unsigned limitMs = 0);
    bool IsOpen() const { return socket_.IsOpen(); }
    const ClamdVersion &Version() const { return version_; }

    // Streams the file from its current position, size bytes as far as
    // known, within limitMs (the reply limit at most). A session that
    // cannot go on (lost, ended, past the size limit, a file that failed
    // half-way) is closed; replies that came before stay to be read.
    SendOutcome Send(HANDLE file, LONGLONG size, StreamBuffer &buffer, unsigned limitMs);

    enum class Awaited
    {
        Replied,   // reply holds the reply
        NotYet,    // sliceMs passed first; the session stays open
        Failed,    // none came: the session is closed, and Failure says why
    };
    // The reply to command id, by the deadline (the reply limit from the
    // host's request on), keeping those to other commands that come first;
    // the call returns after sliceMs at most.
    Awaited Await(unsigned id, const Deadline &deadline, unsigned sliceMs, ScanReply &reply);

    // Takes the replies that have come, without waiting, and stops at the
    // reply to command until (0: none) if that is among them: what came
    // after it is judged with it by its Await, just as when the reply
    // comes during that wait. False when the session was lost or broke
    // the protocol meanwhile.
    bool Collect(unsigned until = 0);

    // The streams sent, not yet answered and still wanted, their bytes,
    // and whether id is one.
    size_t Wanted() const { return owed_.Wanted(); }
    LONGLONG WantedBytes() const { return owed_.WantedBytes(); }
    bool IsWanted(unsigned id) const { return owed_.IsWanted(id); }
    // The bytes of the replies kept for their Await.
    size_t HeldReplyBytes() const { return owed_.HeldBytes(); }

    // The reply to command id is of no more use.
    void Abandon(unsigned id);

    // Sends zEND if it can at once, and closes.
    void End();

    // Why the last Send or Await gave nothing: the session was lost, the
    // daemon gave no reply in time, or it broke the protocol.
    const std::string &Failure() const { return failure_; }
    // The daemon broke the protocol since the session was opened.
    bool Faulted() const { return faulted_; }

    // The command whose stream the daemon refused as past its size limit
    // (it ends the session so, at most once), or 0.
    unsigned RefusedForSize() const { return refusedForSize_; }

private:
    // One reply up to its zero or line feed, by the deadline. 0, or a
    // Winsock error, kClosed or kTooLong.
    int ReadReply(std::string &reply, const Deadline &deadline);
    // Takes a reply for the command that it answers: false, with the
    // session given up, for one that answers no command owed a reply.
    bool Take(const std::string &reply);
    // Takes the whole replies that have come in already.
    bool TakeReceived();
    // Reads one reply within the deadline and takes it: 0, WSAETIMEDOUT
    // with the session still open, or another error with it given up.
    int ReadAndTake(const Deadline &deadline, unsigned limitMs);
    // The kept reply to id as Await's outcome: false when none is kept.
    bool TakeKept(unsigned id, ScanReply &reply, Awaited &awaited);
    // Whether another stream may go: open, and room for its reply.
    bool CanSend();
    // The file's bytes as chunks of the stream of command id: 0 when all
    // went; kUnreadable with the file's error in fileError; else the
    // socket's error.
    int Stream(HANDLE file, LONGLONG size, StreamBuffer &buffer, const Deadline &deadline,
               unsigned id, DWORD &fileError);
    // A stream cut short by the socket's error: the size limit's reply,
    // if it came, keeps the command owed (the daemon has answered it);
    // anything else gives the session up.
    SendOutcome CutShort(unsigned id, int error, const Deadline &deadline);
    // The session is closed; replies that came before it still count.
    void Lose(const std::string &why);
    // The daemon broke the protocol: nothing it sent on the session counts.
    void Fault(const std::string &what);
    std::string Describe(int error, unsigned limitMs) const;

    Socket socket_;
    std::string where_;   // the daemon's address, for messages
    unsigned nextId_ = 1;
    unsigned replyTimeoutMs_ = 0;
    // Bytes received and not yet taken as replies: those from start_ on,
    // of which those before searched_ hold no terminator.
    std::string pending_;
    size_t start_ = 0;
    size_t searched_ = 0;
    OwedReplies owed_;
    ClamdVersion version_;
    std::string failure_;
    bool faulted_ = false;
    unsigned refusedForSize_ = 0;
};
