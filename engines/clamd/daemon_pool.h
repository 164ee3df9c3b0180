// The daemons of the settings and the sessions in use, all with one
// daemon: the first is opened with the pool, the others (the settings'
// connections) when files are sent ahead. A session that dies under a file
// ends them all; the first is opened again, on the same daemon if it
// answers, else on the next of the list, and the file is sent once more.
//
// While the daemon scans a file, the next few files of the host's folder
// (the settings' read-ahead: files that the daemon holds, sent and not yet
// answered) are already sent, spread over the sessions, so that the daemon
// scans them side by side, and more go in the place of those it answers
// while the host's file takes long; a file's early verdict is
// used only if the file is still the one that was sent (same file, size,
// time of last write and time of last change, which moves on every write
// even when the time of last write is put back).
//
// A stream that the daemon refuses as past its size limit ends its
// session, and with it the verdicts still owed on it: once one has been
// refused, no file as large is sent ahead, and the host's files as large
// are answered at once, until the pool moves to another daemon.
//
// Outages cost time, not files: when no session is open, a file waits up
// to kOutageConnectLimits connect limits for a daemon to answer, trying
// every daemon of the list in turn with a short pause between rounds, so
// that a daemon that restarts within that wait loses no file. Once a file
// has been given up, later files try every daemon once, without pausing,
// until one answers again: a pool that is gone for good does not make
// every file wait the whole bound.
#pragma once

#include "engines/clamd/folder_cursor.h"
#include "engines/clamd/session.h"
#include "engines/clamd/settings.h"
#include "engines/clamd/version_mapping.h"

#include <windows.h>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DaemonPool
{
public:
    explicit DaemonPool(const ClamdSettings &settings);
    DaemonPool(const DaemonPool &) = delete;
    DaemonPool &operator=(const DaemonPool &) = delete;

    // Opens a session with the first daemon that answers, trying them in
    // list order from the turn-th on. False, with every daemon's reason
    // in failure, when none does.
    bool Open(unsigned long turn, std::string &failure);
    const ClamdVersion &Version() const { return version_; }

    // Scans the file at path, open as file at its start. ENGINE_E_INFECTED,
    // with the infection's name in name; S_OK when clean; a failure when
    // there is no verdict, with why in reason.
    HRESULT Scan(const std::string &path, HANDLE file, std::string &name, std::string &reason);

    // A file without a verdict is reported under the not-checked name.
    bool ReportsNotChecked() const { return settings_.reportNotChecked; }

private:
    // What tells a file's version apart.
    struct FileStamp
    {
        LONGLONG index = 0;
        LONGLONG size = 0;
        LONGLONG written = 0;
        LONGLONG changed = 0;   // 0 where the system does not tell it
        bool operator==(const FileStamp &other) const;
    };
    struct SentAhead
    {
        FolderEntry entry;
        size_t session;   // which of sessions_ it went on
        unsigned id;
        FileStamp stamp;
    };

    static bool Stamp(HANDLE file, FileStamp &stamp, LONGLONG &size);
    bool Reopen(std::string &failure);
    std::string CurrentDaemon() const;
    bool AnyOpen() const;
    // The open session with the fewest files ahead on it, opening another
    // on the current daemon while the settings allow more; npos when none
    // is open.
    size_t LeastBusy();
    // Opens session on the first session's daemon, unless one could not
    // be had there since the pool last opened.
    bool OpenAnother(ClamdSession &session);
    // The files on session that the daemon has not answered for and
    // that are still wanted.
    size_t FilesOn(size_t session) const;
    void DropAhead();
    // After a session was lost: notes the size of a file whose stream was
    // refused (one sent ahead, or the host's file, given by its session,
    // command and size), drops what went ahead and ends every session.
    void Drop(size_t hostSession, unsigned hostId, LONGLONG hostSize);
    bool PastStreamLimit(LONGLONG size) const { return refusedSize_ != 0 && size >= refusedSize_; }
    // Sends the files that follow path in its folder, up to the read-ahead;
    // each stream by the deadline when one is given.
    void SendAhead(const std::string &path, const Deadline *by = nullptr);
    // While the host's file is scanned: takes the verdicts that came for
    // the files ahead, and sends as many more in their place, by the end
    // of the host's wait.
    void Refill(const std::string &path, const Deadline &by);
    HRESULT Verdict(const ScanReply &reply, std::string &name, std::string &reason) const;

    const ClamdSettings settings_;
    std::mutex lock_;   // one host call at a time on the sessions
    size_t current_ = 0;
    std::vector<std::unique_ptr<ClamdSession>> sessions_;
    bool moreRefused_ = false;   // another session could not be opened on the current daemon
    LONGLONG refusedSize_ = 0;   // the smallest file refused as past the daemon's limit, or 0
    StreamBuffer buffer_;
    ClamdVersion version_;
    bool givenUp_ = false;   // a file was given up since a daemon last answered
    std::deque<SentAhead> ahead_;
    struct HostFile
    {
        size_t session = 0;
        unsigned id = 0;
        LONGLONG size = 0;
    } host_;   // the file that the host waits for, which the read-ahead leaves out
    FolderCursor cursor_;
    bool cursorPlaced_ = false;   // the cursor stands after the last file sent ahead
    unsigned partings_ = 0;       // times the host's order differed from the cursor's
};
