// One session with one clamd daemon over TCP: opened with zIDSESSION and
// zVERSION, then one zINSTREAM per file, each answered before the next is
// sent, and ended with zEND. Every wait is bounded by the settings' limits.
#pragma once

#include "clamdengine/reply_parser.h"
#include "clamdengine/settings.h"
#include "clamdengine/socket.h"
#include "clamdengine/version_mapping.h"

#include <windows.h>
#include <map>
#include <set>
#include <string>
#include <vector>

// The bytes of a file go out in chunks of this size, read straight into
// the buffer that is sent, so memory stays flat whatever the file's size.
constexpr size_t kChunkBytes = 1024 * 1024;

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
        SessionLost,      // the daemon went away, ended the session or answered nonsense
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

    // Connects, opens a session and reads the daemon's version, each wait
    // within the connect limit. False, with the reason, when that fails.
    bool Open(const DaemonAddress &address, const ClamdSettings &settings, std::string &reason);
    bool IsOpen() const { return socket_.IsOpen(); }
    const ClamdVersion &Version() const { return version_; }

    // Streams the file from its current position, size bytes as far as
    // known. A session that cannot go on (lost, ended, past the size
    // limit, a file that failed half-way) is closed; replies that came
    // before stay to be read.
    SendOutcome Send(HANDLE file, LONGLONG size, StreamBuffer &buffer);

    // The reply to command id, keeping those to other commands that come
    // first. False when the session was lost before it came.
    bool Await(unsigned id, ScanReply &reply);

    // The reply to command id is of no more use.
    void Abandon(unsigned id);

    // Sends zEND if it can at once, and closes.
    void End();

private:
    // One reply up to its zero or line feed; false when none came in time.
    bool ReadReply(std::string &reply, unsigned timeoutMs, int &error);
    // Keeps a reply for its Await; false for one that answers no command.
    bool Keep(const std::string &reply);

    Socket socket_;
    unsigned nextId_ = 1;
    unsigned replyTimeoutMs_ = 0;
    std::string pending_;   // bytes after the last reply read
    std::map<unsigned, std::string> replies_;   // came before their Await
    std::set<unsigned> abandoned_;
    ClamdVersion version_;
};
