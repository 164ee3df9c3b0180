/*
 * Keeps the files sent ahead in the order added, each with the ticket its verdict is owed on. A
 * ticket counts while its opening number is still its session's, so Opened voids older ones
 * without removing entries. Take and Clear remove entries and return the tickets still current.
 */
#include "engines/clamd/flight_ledger.h"

bool FileStamp::operator==(const FileStamp &other) const
{
    return index == other.index && size == other.size && written == other.written &&
           changed == other.changed;
}

FlightLedger::FlightLedger(size_t sessions) : openings_(sessions, 0) {}

bool FlightLedger::Same(const Ticket &a, const Ticket &b)
{
    return a.session == b.session && a.opening == b.opening && a.id == b.id;
}

void FlightLedger::Opened(size_t session)
{
    const unsigned long long ended = openings_[session];
    // One counter serves all sessions from 1 up, so 0 can mark a ticket that no longer counts.
    openings_[session] = nextOpening_++;
    // Voided entries stay listed: Take still finds the file, but with nothing owed.
    for (Sent &sent : sent_)
        if (sent.ticket.session == session && sent.ticket.opening == ended)
            sent.ticket.opening = 0;
}

Ticket FlightLedger::TicketFor(size_t session, unsigned id) const
{
    return Ticket{session, openings_[session], id};
}

bool FlightLedger::Current(const Ticket &ticket) const
{
    return ticket.opening != 0 && ticket.session < openings_.size() &&
           openings_[ticket.session] == ticket.opening;
}

void FlightLedger::Add(const FolderEntry &entry, const FileStamp &stamp, const Ticket &ticket)
{
    sent_.push_back(Sent{entry, stamp, ticket});
}

FlightLedger::Claim FlightLedger::Take(const std::string &path, const FileStamp &stamp)
{
    Claim claim;
    size_t at = 0;
    while (at < sent_.size() && !sent_[at].entry.Is(path))
        ++at;
    if (at == sent_.size())
        return claim;
    claim.listed = true;
    // With A, B, C, D ahead and C asked for, current tickets of A and B become unwanted, C's is
    // owed if its stamp matches, and D stays.
    for (size_t i = 0; i <= at; ++i)
    {
        const Sent &sent = sent_[i];
        if (!Current(sent.ticket))
            continue;
        if (i == at && sent.stamp == stamp)
        {
            claim.owed = true;
            claim.ticket = sent.ticket;
        }
        else
            claim.unwanted.push_back(sent.ticket);
    }
    sent_.erase(sent_.begin(), sent_.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    return claim;
}

std::vector<Ticket> FlightLedger::Clear()
{
    std::vector<Ticket> current;
    for (const Sent &sent : sent_)
        if (Current(sent.ticket))
            current.push_back(sent.ticket);
    sent_.clear();
    return current;
}

LONGLONG FlightLedger::SizeOf(const Ticket &ticket) const
{
    for (const Sent &sent : sent_)
        if (Same(sent.ticket, ticket) && Current(ticket))
            return sent.stamp.size;
    // An empty file gives 0 too.
    return 0;
}
