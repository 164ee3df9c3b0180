// The daemons of the settings and the one session in use. A session that
// dies under a file is opened again, on the same daemon if it answers,
// else on the next of the list, and the file is sent once more.
#pragma once

#include "clamdengine/session.h"
#include "clamdengine/settings.h"
#include "clamdengine/version_mapping.h"

#include <windows.h>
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

    // Scans an open file from its start. ENGINE_E_INFECTED, with the
    // infection's name in name; S_OK when clean; a failure otherwise.
    HRESULT Scan(HANDLE file, std::string &name);

private:
    bool Reopen();

    const ClamdSettings settings_;
    std::mutex lock_;   // one stream at a time on the session
    size_t current_ = 0;
    ClamdSession session_;
    StreamBuffer buffer_;
    ClamdVersion version_;
    ULONGLONG retryAt_ = 0;   // no daemon answered: not tried again before this tick
};
