// The daemons of the settings and the one session in use. A session that
// dies under a file is opened again, on the same daemon if it answers,
// else on the next of the list, and the file is sent once more.
//
// While the daemon scans a file, the next few files of the host's folder
// (the settings' read-ahead) are already sent, so that the daemon scans
// them side by side; a file's early verdict is used only if the file is
// still the one that was sent (same file, size, time of last write and
// time of last change, which moves on every write even when the time of
// last write is put back).
#pragma once

#include "clamdengine/folder_cursor.h"
#include "clamdengine/session.h"
#include "clamdengine/settings.h"
#include "clamdengine/version_mapping.h"

#include <windows.h>
#include <deque>
#include <mutex>
#include <string>

class DaemonPool
{
public:
    explicit DaemonPool(const ClamdSettings &settings) : settings_(settings) {}
    DaemonPool(const DaemonPool &) = delete;
    DaemonPool &operator=(const DaemonPool &) = delete;

    // Opens a session with the first daemon that answers, trying them in
    // list order from the turn-th on. False, with every daemon's reason
    // in failure, when none does.
    bool Open(unsigned long turn, std::string &failure);
    const ClamdVersion &Version() const { return version_; }

    // Scans the file at path, open as file at its start. ENGINE_E_INFECTED,
    // with the infection's name in name; S_OK when clean; a failure
    // otherwise, with the reason in Failure.
    HRESULT Scan(const std::string &path, HANDLE file, std::string &name);

    // Why the last Scan gave no verdict.
    const std::string &Failure() const { return failure_; }

private:
    // What tells a file's version apart.
    struct FileStamp
    {
        DWORD volume = 0;
        DWORD indexHigh = 0;
        DWORD indexLow = 0;
        DWORD sizeHigh = 0;
        DWORD sizeLow = 0;
        FILETIME written = {};
        LARGE_INTEGER changed = {};   // 0 where the system does not tell it
        bool operator==(const FileStamp &other) const;
    };
    struct SentAhead
    {
        std::string path;
        unsigned id;
        FileStamp stamp;
    };

    static bool Stamp(HANDLE file, FileStamp &stamp, LONGLONG &size);
    bool Reopen();
    void DropAhead();
    // Sends the files that follow path in its folder, up to the read-ahead.
    void SendAhead(const std::string &path);
    HRESULT Verdict(const ScanReply &reply, std::string &name);

    const ClamdSettings settings_;
    std::mutex lock_;   // one host call at a time on the session
    size_t current_ = 0;
    ClamdSession session_;
    StreamBuffer buffer_;
    ClamdVersion version_;
    ULONGLONG retryAt_ = 0;   // no daemon answered: not tried again before this tick
    std::deque<SentAhead> ahead_;
    FolderCursor cursor_;
    bool cursorPlaced_ = false;   // the cursor stands after the last file sent ahead
    unsigned partings_ = 0;       // times the host's order differed from the cursor's
    std::string failure_;
};
