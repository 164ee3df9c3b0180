// The daemons of the settings and the sessions in use: the first is
// opened with the pool, on the first daemon that answers; the others (the
// settings' connections) when files are sent ahead, on the same daemon
// and, with spread, on as many with each daemon that follows it in the
// list. The files ahead go to the session whose daemon has the least work
// in hand (the bytes in flight, and 64 KiB more for each file), so a daemon
// that answers faster gets more of them, and one that holds a large file
// gets no more until the others have as much to do. A session that dies
// under a file ends them all; the first is opened again, on the same
// daemon if it answers, else on the next of the list, and the file is
// sent once more.
//
// While the daemon scans a file, the next few files of the host's folder
// (the settings' read-ahead: files that the daemon holds, sent and not yet
// answered) are already sent, spread over the sessions, so that the daemon
// scans them side by side, and more go in the place of those it answers
// while the host's file takes long; a file's early verdict is
// used only if the file is still the one that was sent (same file, size,
// time of last write and time of last change, which moves on every write
// even when the time of last write is put back) and its ticket is still
// current (FlightLedger): a session that ended under files ahead and was
// opened again owes them nothing, and they are sent again.
//
// A stream that the daemon refuses as past its size limit ends its
// session, and with it the verdicts still owed on it: once one has been
// refused, no file as large is sent ahead to that daemon, and the host's
// files as large that would go to it are answered at once.
//
// Outages cost time, not files: when no session is open, a file waits up
// to kOutageConnectLimits connect limits (or one whole round over the
// list, when that is longer) for a daemon to answer, trying every daemon
// of the list in turn with a short pause between rounds, so that a daemon
// that restarts within that wait loses no file; a round near the wait's
// end is cut to what is left of it. Once a file
// has been given up, later files try every daemon once, without pausing,
// until one answers again: a pool that is gone for good does not make
// every file wait the whole bound.
//
// A daemon that breaks the protocol (garbage for a verdict, a reply to a
// command never sent) after a good version is dropped for the call: its
// files in flight go to the other daemons, and the pool is never opened
// on it again, so that no file's second try lands on it. The last daemon
// left is kept, its faulted session opened afresh as with one daemon.
#pragma once

#include "engines/clamd/flight_ledger.h"
#include "engines/clamd/folder_cursor.h"
#include "engines/clamd/session.h"
#include "engines/clamd/settings.h"
#include "engines/clamd/version_mapping.h"

#include <windows.h>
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
    // With spread, the first session of every other daemon of the spread
    // is opened too, so that their versions are known from the start.
    bool Open(unsigned long turn, std::string &failure);
    // The oldest version and database among the daemons that answered at
    // Open, and whether they differ from daemon to daemon.
    const ClamdVersion &Version() const { return version_; }
    bool VersionsDiffer() const { return versionsDiffer_; }

    // Scans the file at path, open as file at its start. ENGINE_E_INFECTED,
    // with the infection's name in name; S_OK when clean; a failure when
    // there is no verdict, with why in reason.
    HRESULT Scan(const std::string &path, HANDLE file, std::string &name, std::string &reason);

    // A file without a verdict is reported under the not-checked name.
    bool ReportsNotChecked() const { return settings_.reportNotChecked; }

private:
    static bool Stamp(HANDLE file, FileStamp &stamp, LONGLONG &size);
    // Opens the session of that index on address within limitMs (0: the
    // connect limit). Every opening goes through here, so that the ledger
    // knows what an earlier opening of the session owed no longer counts.
    bool OpenSession(size_t index, const DaemonAddress &address, std::string &reason,
                     unsigned limitMs = 0);
    // Opens the first session with the first daemon that answers, from the
    // turn-th on, each within the connect limit; when until is given (a
    // tick count), within what is left until then, and none tried after
    // it. The reasons of those tried stay in reasons_.
    bool OpenFirst(unsigned long turn, ULONGLONG until);
    std::string Unreachable() const;
    bool Reopen(std::string &failure);
    // "clamd at <address>" of the daemon that the session of that index is with.
    std::string DaemonAt(size_t session) const;
    // A daemon that broke the protocol on any session gets no more files
    // for the rest of the call: its sessions' faults are noted here before
    // a session is chosen or the sessions are given new daemons.
    void NoteFaults();
    bool LastLeft(size_t daemon) const;
    void NoteVersions();
    bool AnyOpen() const;
    // The files that a session's daemon has in hand (sent, not answered),
    // and the work they are to it: their bytes, and 64 KiB more for each
    // file, since a small file costs the daemon time of its own whatever
    // its size. Weighed by bytes, a daemon that holds a large file gets no
    // more until the others have as much to do.
    struct InHand
    {
        size_t files = 0;
        LONGLONG bytes = 0;
        LONGLONG Load() const
        {
            const LONGLONG kFileWeight = 64 * 1024;
            return bytes + static_cast<LONGLONG>(files) * kFileWeight;
        }
    };
    // The open session whose daemon has the least work in hand, opening
    // another on the current daemon while the settings allow more (never
    // again the host's while it waits on it); npos when none is open.
    size_t LeastBusy();
    // Opens session index on its daemon, unless a session could not be
    // had there since the pool last opened.
    bool OpenAnother(size_t index);
    void DropAhead();
    // Notes the size of a file whose stream the session's daemon refused
    // (one sent ahead, or the host's file), before the session's opening
    // is given up.
    void NoteRefused(size_t index);
    // After a session was lost: notes what was refused, drops what went
    // ahead and ends every session.
    void Drop();
    bool PastStreamLimit(size_t session, LONGLONG size) const
    {
        const LONGLONG refused = refusedSizes_[slotDaemon_[session]];
        return refused != 0 && size >= refused;
    }
    // Sends the files that follow path in its folder, up to the read-ahead;
    // each stream by the deadline when one is given.
    void SendAhead(const std::string &path, const Deadline *by = nullptr);
    // The cursor after the last file sent ahead: false when there is no
    // read-ahead for the call, or the folder cannot be listed.
    bool PlaceCursor(const std::string &path);
    // What the files ahead take of the read-ahead's bounds.
    struct Room
    {
        size_t inFlight = 0;
        LONGLONG bytes = 0;
        size_t held = 0;
    };
    Room RoomAhead() const;
    bool RoomFor(const Room &room) const;
    // While the host's file is scanned: takes the verdicts that came for
    // the files ahead, and sends as many more in their place, by the end
    // of the host's wait.
    void Refill(const std::string &path, const Deadline &by);
    // The host's file: its verdict by the deadline, taking in the files
    // ahead while it waits.
    ClamdSession::Awaited AwaitHostFile(const std::string &path, ScanReply &reply);
    // The steps of Scan: the host's file's stamp; its ticket if it was
    // sent ahead and is still owed; else its stream on the least busy
    // session (Lost: that session ended under it, and every session with it).
    HRESULT StampHostFile(HANDLE file, FileStamp &stamp, LONGLONG &size, std::string &reason);
    Ticket ClaimSentAhead(const std::string &path, const FileStamp &stamp);
    enum class HostSend
    {
        Sent,
        Lost,
        Failed,   // failure and reason say why; no daemon will have the file
    };
    HostSend SendHostFile(HANDLE file, LONGLONG size, Ticket &ticket, HRESULT &failure,
                          std::string &reason);
    // Why the session gave no verdict on the host's file asked for at asked.
    std::string WhyNoVerdict(size_t session, ULONGLONG asked) const;
    HRESULT Verdict(const ScanReply &reply, size_t session, std::string &name,
                    std::string &reason) const;

    const ClamdSettings settings_;
    std::mutex lock_;   // one host call at a time on the sessions
    size_t current_ = 0;   // the daemon of the first session
    // The settings' connections for each daemon that a folder is spread
    // over (one daemon, without spread): the sessions of group g are with
    // the g-th daemon that follows the first session's in the list.
    size_t groups_ = 1;
    std::vector<std::unique_ptr<ClamdSession>> sessions_;
    std::vector<size_t> slotDaemon_;   // each session's daemon
    std::vector<bool> groupRefused_;   // a session of the group could not be opened
    std::vector<bool> dropped_;        // each daemon: it broke the protocol in this call
    FlightLedger ledger_;
    std::vector<std::string> reasons_;   // why each daemon could not be reached, when last tried
    // For each daemon, the smallest file it refused as past its limit, or 0.
    std::vector<LONGLONG> refusedSizes_;
    StreamBuffer buffer_;
    ClamdVersion version_;
    bool versionsDiffer_ = false;
    bool givenUp_ = false;   // a file was given up since a daemon last answered
    struct HostFile
    {
        Ticket ticket;
        LONGLONG size = 0;
        bool waiting = false;   // the host waits for its verdict on ticket
    } host_;   // the file that the host waits for, which the read-ahead leaves out
    FolderCursor cursor_;
    bool cursorPlaced_ = false;   // the cursor stands after the last file sent ahead
    unsigned partings_ = 0;       // times the host's order differed from the cursor's
};
