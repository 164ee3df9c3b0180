// The bookkeeping of the files sent ahead: each file of the folder that
// went to a daemon before the host asked for it, with the session that
// carried it, which opening of that session, and its command's number.
// A session opened again numbers its commands afresh, so a ticket of an
// earlier opening answers nothing: its file goes again when the host asks
// for it, and never takes the reply of a file sent later under its number.
#pragma once

#include "engines/clamd/folder_cursor.h"

#include <windows.h>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

// What tells a file's version apart.
struct FileStamp
{
    LONGLONG index = 0;
    LONGLONG size = 0;
    LONGLONG written = 0;
    LONGLONG changed = 0;   // 0 where the system does not tell it
    bool operator==(const FileStamp &other) const;
};

// Where a file's verdict is owed: the command id on the given opening of
// the session of that index.
struct Ticket
{
    size_t session = 0;
    unsigned long long opening = 0;   // 0: owed on no opening that still counts
    unsigned id = 0;
};

class FlightLedger
{
public:
    explicit FlightLedger(size_t sessions);

    // The session is opened afresh (or its opening tried, which ends the
    // one before): nothing sent on its earlier openings is owed any more.
    void Opened(size_t session);
    // The ticket of command id on the session's current opening.
    Ticket TicketFor(size_t session, unsigned id) const;
    // Whether the ticket's reply may still come: its session has not been
    // opened again since.
    bool Current(const Ticket &ticket) const;

    void Add(const FolderEntry &entry, const FileStamp &stamp, const Ticket &ticket);

    // What the host's request for a file finds among those ahead.
    struct Claim
    {
        bool listed = false;   // the file was ahead; false: the listings parted
        bool owed = false;     // its verdict is owed on ticket
        Ticket ticket;
        // Current tickets whose replies are of no more use: the files the
        // host passed over, and the file itself when it changed since.
        std::vector<Ticket> unwanted;
    };
    // The host asks for path, whose stamp is now stamp. The files before
    // it in the listing are passed over; nothing before it stays.
    Claim Take(const std::string &path, const FileStamp &stamp);

    // Every entry goes; the current tickets among them are returned.
    std::vector<Ticket> Clear();

    bool Empty() const { return sent_.empty(); }
    size_t Size() const { return sent_.size(); }
    const FolderEntry &Last() const { return sent_.back().entry; }
    // The size of the file sent under the current ticket, or 0.
    LONGLONG SizeOf(const Ticket &ticket) const;

private:
    struct Sent
    {
        FolderEntry entry;
        FileStamp stamp;
        Ticket ticket;
    };
    static bool Same(const Ticket &a, const Ticket &b);

    std::deque<Sent> sent_;
    std::vector<unsigned long long> openings_;   // each session's current opening
    unsigned long long nextOpening_ = 1;
};
