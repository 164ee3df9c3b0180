#include "engines/clamd/daemon_pool.h"

#include "engines/clamd/clamd_engine.h"
#include "comserver/file_handle.h"
#include "comserver/not_checked.h"
#include "common/last_error.h"
#include "contract/status_texts.h"

#include <winternl.h>

#include <cstddef>
#include <vector>

namespace {

// A folder whose listing keeps differing from the host's (entries made
// and removed under the walk) gets no more read-ahead: placing the cursor
// again costs a listing up to the host's file.
constexpr unsigned kMaxPartings = 8;

// A session holds the files in flight (those ahead and the host's own) and
// as many given up whose replies are still to come.
static_assert(kMaxOwedReplies >= 2 * (kMaxReadAhead + 1), "room for the replies owed");
static_assert(kMaxFilesAhead >= kMaxReadAhead, "room for the files in flight");

// How long the host's file is waited for before more files go ahead in
// the place of those answered meanwhile: a large file keeps one of the
// daemon's threads for seconds, while the others would run dry.
constexpr unsigned kRefillMs = 5;

// The sessions of a pool that spreads a folder over its daemons, at most:
// the daemons past them serve only when those before them do not answer.
constexpr size_t kMaxSpreadSessions = 32;

size_t Groups(const ClamdSettings &settings)
{
    if (!settings.spread)
        return 1;
    const size_t most = kMaxSpreadSessions / settings.connections;
    return settings.daemons.size() < most ? settings.daemons.size() : most;
}

// How long a file waits for a daemon while none answers, in connect limits,
// and the pause between two rounds over the list.
constexpr ULONGLONG kOutageConnectLimits = 5;
constexpr DWORD kOutagePauseMs = 200;

// "120 s", or "300 ms" for a time that is no whole number of seconds.
std::string Duration(ULONGLONG ms)
{
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// A time waited: "10 s", or "9.8 s" to the tenth.
std::string Seconds(ULONGLONG ms)
{
    const ULONGLONG tenths = (ms + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") +
           " s";
}

} // namespace

// The index, the size and the times, asked of the file itself (under Wine
// the first query fetches the file's descriptor, the others are an fstat).
// GetFileInformationByHandle would add the volume's serial number, which
// Wine asks of its mount manager in another process: half a millisecond a
// call, more than all the rest of a small file's cost. A file sent ahead
// and the host's file are found by the same path, so the index tells them
// apart without it.
bool DaemonPool::Stamp(HANDLE file, FileStamp &stamp, LONGLONG &size)
{
    FILE_INTERNAL_INFORMATION internal;
    IO_STATUS_BLOCK io;
    NTSTATUS status = NtQueryInformationFile(file, &io, &internal, sizeof internal,
                                             FileInternalInformation);
    if (status < 0)
    {
        SetLastError(RtlNtStatusToDosError(status));
        return false;
    }
    FILE_STANDARD_INFO standard;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        return false;
    stamp.index = internal.IndexNumber.QuadPart;
    stamp.size = standard.EndOfFile.QuadPart;
    stamp.written = basic.LastWriteTime.QuadPart;
    stamp.changed = basic.ChangeTime.QuadPart;
    size = standard.EndOfFile.QuadPart;
    return true;
}

DaemonPool::DaemonPool(const ClamdSettings &settings)
    : settings_(settings), groups_(Groups(settings)),
      slotDaemon_(groups_ * settings.connections, 0), groupRefused_(groups_, false),
      dropped_(settings.daemons.size(), false), ledger_(groups_ * settings.connections),
      reasons_(settings.daemons.size(), "not tried"),
      refusedSizes_(settings.daemons.size(), 0)
{
    for (size_t i = 0; i < slotDaemon_.size(); ++i)
        sessions_.push_back(std::make_unique<ClamdSession>());
}

bool DaemonPool::OpenSession(size_t index, const DaemonAddress &address, std::string &reason,
                             unsigned limitMs)
{
    NoteRefused(index);
    ledger_.Opened(index);
    return sessions_[index]->Open(address, settings_, reason, limitMs);
}

void DaemonPool::NoteFaults()
{
    for (size_t i = 0; i < sessions_.size(); ++i)
    {
        const size_t daemon = slotDaemon_[i];
        // The last daemon left is kept: its session is opened afresh, and
        // nothing it sent on the faulted one counts.
        if (sessions_[i]->Faulted() && !dropped_[daemon] && !LastLeft(daemon))
        {
            dropped_[daemon] = true;
            reasons_[daemon] = "dropped for the call after a " + sessions_[i]->Failure();
        }
    }
}

bool DaemonPool::LastLeft(size_t daemon) const
{
    for (size_t other = 0; other < dropped_.size(); ++other)
        if (other != daemon && !dropped_[other])
            return false;
    return true;
}

bool DaemonPool::OpenFirst(unsigned long turn, ULONGLONG until)
{
    NoteFaults();
    DropAhead();
    for (auto &session : sessions_)
        session->End();
    groupRefused_.assign(groups_, false);
    const size_t count = settings_.daemons.size();
    for (size_t i = 0; i < count; ++i)
    {
        unsigned limit = settings_.connectTimeoutMs;
        if (until)
        {
            const ULONGLONG now = GetTickCount64();
            if (now >= until)
                break;
            if (until - now < limit)
                limit = static_cast<unsigned>(until - now);
        }
        const size_t index = (turn + i) % count;
        if (dropped_[index])
            continue;
        std::string reason;
        if (OpenSession(0, settings_.daemons[index], reason, limit))
        {
            current_ = index;
            for (size_t slot = 0; slot < slotDaemon_.size(); ++slot)
                slotDaemon_[slot] = (index + slot / settings_.connections) % count;
            return true;
        }
        // A try cut short by the end of the wait tells less than a whole one.
        if (limit == settings_.connectTimeoutMs || reasons_[index] == "not tried")
            reasons_[index] = reason;
    }
    return false;
}

std::string DaemonPool::Unreachable() const
{
    // In the order of the settings, whichever came first this time.
    std::string failure = std::string(kUnreachableReasonPrefix) + "clamd at ";
    for (size_t index = 0; index < settings_.daemons.size(); ++index)
        failure += (index ? ", " : "") + AddressText(settings_.daemons[index]) + " (" +
                   reasons_[index] + ")";
    return failure;
}

bool DaemonPool::Open(unsigned long turn, std::string &failure)
{
    if (!OpenFirst(turn, 0))
    {
        failure = Unreachable();
        return false;
    }
    for (size_t group = 1; group < groups_; ++group)
        OpenAnother(group * settings_.connections);
    NoteVersions();
    return true;
}

namespace {

bool Older(const ClamdVersion &a, const ClamdVersion &b)
{
    if (a.major != b.major)
        return a.major < b.major;
    if (a.minor != b.minor)
        return a.minor < b.minor;
    return a.patch < b.patch;
}

bool Same(const ClamdVersion &a, const ClamdVersion &b)
{
    return !Older(a, b) && !Older(b, a) && a.database == b.database;
}

} // namespace

void DaemonPool::NoteVersions()
{
    version_ = sessions_[0]->Version();
    for (const auto &session : sessions_)
    {
        if (!session->IsOpen())
            continue;
        const ClamdVersion &other = session->Version();
        if (!Same(other, version_))
            versionsDiffer_ = true;
        if (Older(other, version_))
        {
            version_.major = other.major;
            version_.minor = other.minor;
            version_.patch = other.patch;
        }
        if (other.database < version_.database)
            version_.database = other.database;
    }
}

bool DaemonPool::Reopen(std::string &failure)
{
    // The first round tries every daemon with its whole connect limit;
    // later ones begin only within the wait and keep to what is left of it.
    const ULONGLONG started = GetTickCount64();
    NoteFaults();
    const ULONGLONG wait = givenUp_ ? 0 : kOutageConnectLimits * settings_.connectTimeoutMs;
    const ULONGLONG deadline = started + wait;
    for (bool first = true;; first = false)
    {
        if (OpenFirst(static_cast<unsigned long>(current_), first ? 0 : deadline))
        {
            givenUp_ = false;
            return true;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            break;
        Sleep(static_cast<DWORD>(deadline - now < kOutagePauseMs ? deadline - now : kOutagePauseMs));
        if (GetTickCount64() >= deadline)
            break;
    }
    failure = Unreachable();
    if (wait)
        failure += ", tried for " + Seconds(GetTickCount64() - started);
    givenUp_ = true;
    return false;
}

std::string DaemonPool::DaemonAt(size_t session) const
{
    return "clamd at " + AddressText(settings_.daemons[slotDaemon_[session]]);
}

bool DaemonPool::AnyOpen() const
{
    for (const auto &session : sessions_)
        if (session->IsOpen())
            return true;
    return false;
}

bool DaemonPool::OpenAnother(size_t index)
{
    const size_t group = index / settings_.connections;
    if (groupRefused_[group] || dropped_[slotDaemon_[index]] || !sessions_[0]->IsOpen())
        return false;
    std::string reason;
    if (OpenSession(index, settings_.daemons[slotDaemon_[index]], reason))
        return true;
    groupRefused_[group] = true;
    return false;
}

size_t DaemonPool::LeastBusy()
{
    NoteFaults();
    size_t best = std::string::npos;
    LONGLONG bestLoad = 0;
    for (size_t i = 0; i < sessions_.size(); ++i)
    {
        // The host's session, lost under its wait, may still hold its verdict.
        const bool hostsWait = host_.waiting && host_.ticket.session == i;
        if (!sessions_[i]->IsOpen() && (hostsWait || !OpenAnother(i)))
            continue;
        const InHand inHand{sessions_[i]->Wanted(), sessions_[i]->WantedBytes()};
        const LONGLONG load = inHand.Load();
        if (best == std::string::npos || load < bestLoad)
        {
            best = i;
            bestLoad = load;
        }
        if (inHand.files == 0)
            break;
    }
    return best;
}

void DaemonPool::DropAhead()
{
    for (const Ticket &ticket : ledger_.Clear())
        sessions_[ticket.session]->Abandon(ticket.id);
    cursor_.Close();
    cursorPlaced_ = false;
}

void DaemonPool::NoteRefused(size_t index)
{
    const unsigned refused = sessions_[index]->RefusedForSize();
    if (refused == 0)
        return;
    const Ticket ticket = ledger_.TicketFor(index, refused);
    LONGLONG size = ledger_.SizeOf(ticket);
    if (size == 0 && ledger_.Current(host_.ticket) && host_.ticket.session == index &&
        host_.ticket.id == refused)
        size = host_.size;
    LONGLONG &refusedSize = refusedSizes_[slotDaemon_[index]];
    if (size > 0 && (refusedSize == 0 || size < refusedSize))
        refusedSize = size;
}

void DaemonPool::Drop()
{
    for (size_t i = 0; i < sessions_.size(); ++i)
        NoteRefused(i);
    DropAhead();
    for (auto &session : sessions_)
        session->End();
}

bool DaemonPool::PlaceCursor(const std::string &path)
{
    if (settings_.readAhead == 0 || partings_ >= kMaxPartings)
        return false;
    if (!cursorPlaced_)
    {
        // Just after the host's file when nothing is ahead, else after
        // the last file sent ahead.
        const std::string &last = ledger_.Empty() ? path : ledger_.Last().path;
        cursorPlaced_ = cursor_.StartAfter(last);
    }
    return cursorPlaced_;
}

DaemonPool::Room DaemonPool::RoomAhead() const
{
    // The read-ahead counts the files that the daemon still holds, besides
    // the host's own and those given up; those it has answered wait for
    // the host within bounds of their own.
    Room room;
    for (const auto &session : sessions_)
    {
        room.inFlight += session->Wanted();
        room.bytes += session->WantedBytes();
        room.held += session->HeldReplyBytes();
    }
    if (ledger_.Current(host_.ticket) && sessions_[host_.ticket.session]->IsWanted(host_.ticket.id))
    {
        --room.inFlight;
        room.bytes -= host_.size;
    }
    return room;
}

bool DaemonPool::RoomFor(const Room &room) const
{
    return room.inFlight < settings_.readAhead && room.bytes < kMaxBytesAhead &&
           ledger_.Size() < kMaxFilesAhead && room.held < kMaxHeldReplyBytes;
}

void DaemonPool::SendAhead(const std::string &path, const Deadline *by)
{
    if (!PlaceCursor(path))
        return;
    Room room = RoomAhead();
    FolderEntry entry;
    FileStamp stamp;
    while (RoomFor(room) && cursor_.Next(entry))
    {
        UniqueFile file(OpenToScan(entry.path.c_str()));
        LONGLONG size = 0;
        if (!file || !Stamp(file.Get(), stamp, size))
            continue;   // the host will find out for itself
        const size_t on = LeastBusy();
        if (on == std::string::npos)
            break;
        if (PastStreamLimit(on, size))
            continue;
        // Sent while the host waits, a stream keeps to the host's wait.
        const unsigned limit = by ? by->LeftMs() : settings_.replyTimeoutMs;
        if (limit == 0)
            break;
        SendOutcome outcome = sessions_[on]->Send(file.Get(), size, buffer_, limit);
        if (outcome.kind != SendOutcome::Kind::Sent)
            continue;
        ledger_.Add(entry, stamp, ledger_.TicketFor(on, outcome.id));
        ++room.inFlight;
        room.bytes += size;
    }
}

void DaemonPool::Refill(const std::string &path, const Deadline &by)
{
    // A session lost so fails its own Await.
    for (size_t i = 0; i < sessions_.size(); ++i)
        if (sessions_[i]->IsOpen())
            sessions_[i]->Collect(i == host_.ticket.session ? host_.ticket.id : 0);
    SendAhead(path, &by);
}

HRESULT DaemonPool::Verdict(const ScanReply &reply, size_t session, std::string &name,
                            std::string &reason) const
{
    switch (reply.kind)
    {
    case ReplyKind::Clean:
        return S_OK;
    case ReplyKind::Infected:
        name = reply.text;
        return ENGINE_E_INFECTED;
    case ReplyKind::LimitsExceeded:
        reason = "the file exceeds clamd's scan limits at " +
                 AddressText(settings_.daemons[slotDaemon_[session]]);
        return ENGINE_E_SCAN_LIMITS;
    case ReplyKind::SizeLimit:
        reason = "the file is larger than the stream limit of " + DaemonAt(session);
        return ENGINE_E_STREAM_TOO_LONG;
    case ReplyKind::Failed:
        reason = DaemonAt(session) + " could not scan the file: " + reply.text;
        return ENGINE_E_CLAMD_ERROR;
    default:
        reason = DaemonAt(session) + " could not check the file (" + reply.text + ")";
        return ENGINE_E_CLAMD_ERROR;
    }
}

ClamdSession::Awaited DaemonPool::AwaitHostFile(const std::string &path, ScanReply &reply)
{
    ClamdSession &session = *sessions_[host_.ticket.session];
    const Deadline deadline(settings_.replyTimeoutMs);
    host_.waiting = true;
    ClamdSession::Awaited awaited = ClamdSession::Awaited::Failed;
    // The session is never opened again under the wait; were it, the
    // ticket would answer nothing on it.
    while (ledger_.Current(host_.ticket) &&
           (awaited = session.Await(host_.ticket.id, deadline, kRefillMs, reply)) ==
               ClamdSession::Awaited::NotYet)
        Refill(path, deadline);
    host_.waiting = false;
    return awaited;
}

HRESULT DaemonPool::StampHostFile(HANDLE file, FileStamp &stamp, LONGLONG &size,
                                  std::string &reason)
{
    if (Stamp(file, stamp, size))
        return S_OK;
    const DWORD error = GetLastError();
    reason = "cannot read the file (" + FileErrorText(error) + ")";
    return FailureFromWin32(error);
}

Ticket DaemonPool::ClaimSentAhead(const std::string &path, const FileStamp &stamp)
{
    // The host's next file was sent ahead, unless the listings parted, the
    // file changed since or its session was opened again. Files that the
    // host passed over (it skips those that vanished) are abandoned.
    if (ledger_.Empty())
        return Ticket{};
    FlightLedger::Claim claim = ledger_.Take(path, stamp);
    for (const Ticket &unwanted : claim.unwanted)
        sessions_[unwanted.session]->Abandon(unwanted.id);
    if (!claim.listed)
    {
        ++partings_;
        DropAhead();
    }
    return claim.owed ? claim.ticket : Ticket{};
}

DaemonPool::HostSend DaemonPool::SendHostFile(HANDLE file, LONGLONG size, Ticket &ticket,
                                              HRESULT &failure, std::string &reason)
{
    if (!AnyOpen() && !Reopen(reason))
    {
        failure = ENGINE_E_NO_DAEMON;
        return HostSend::Failed;
    }
    const size_t on = LeastBusy();   // one is open
    if (PastStreamLimit(on, size))
    {
        reason = "the file is larger than the stream limit of " + DaemonAt(on);
        failure = ENGINE_E_STREAM_TOO_LONG;
        return HostSend::Failed;
    }
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
    {
        const DWORD error = GetLastError();
        reason = "cannot read the file (" + FileErrorText(error) + ")";
        failure = FailureFromWin32(error);
        return HostSend::Failed;
    }
    ClamdSession &session = *sessions_[on];
    SendOutcome outcome = session.Send(file, size, buffer_, settings_.replyTimeoutMs);
    if (outcome.kind == SendOutcome::Kind::FileUnreadable)
    {
        reason = "cannot read the file (" + FileErrorText(outcome.fileError) + ")";
        failure = FailureFromWin32(outcome.fileError);
        return HostSend::Failed;
    }
    if (outcome.kind == SendOutcome::Kind::SessionLost)
    {
        reason = session.Failure().empty()
                     ? DaemonAt(on) + " ended the session while the file was sent"
                     : session.Failure();
        // Drop notes the size that the daemon refused, which may be this file's.
        host_ = HostFile{ledger_.TicketFor(on, 0), size, false};
        Drop();
        return HostSend::Lost;
    }
    ticket = ledger_.TicketFor(on, outcome.id);
    return HostSend::Sent;
}

std::string DaemonPool::WhyNoVerdict(size_t session, ULONGLONG asked) const
{
    // The session says why; failing that, a wait that ran its limit (a
    // timer may end a little early) is told from a session that ended
    // before the reply came.
    if (!sessions_[session]->Failure().empty())
        return sessions_[session]->Failure();
    if ((GetTickCount64() - asked) * 10 >= settings_.replyTimeoutMs * 9ull)
        return DaemonAt(session) + " did not answer within " + Duration(settings_.replyTimeoutMs);
    return DaemonAt(session) + " ended the session before its answer";
}

HRESULT DaemonPool::Scan(const std::string &path, HANDLE file, std::string &name,
                         std::string &reason)
{
    std::lock_guard<std::mutex> hold(lock_);
    FileStamp stamp;
    LONGLONG size = 0;
    HRESULT failure = StampHostFile(file, stamp, size, reason);
    if (FAILED(failure))
        return failure;
    Ticket ticket = ClaimSentAhead(path, stamp);
    // A session lost under the file: it goes once more on a fresh session,
    // and every file sent ahead again when the host asks for it.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (ticket.opening == 0)
        {
            const HostSend sent = SendHostFile(file, size, ticket, failure, reason);
            if (sent == HostSend::Failed)
                return failure;
            if (sent == HostSend::Lost)
                continue;
        }
        // host_ first: the read-ahead leaves the host's file out of what it
        // counts in flight, and never opens its session again under it.
        host_ = HostFile{ticket, size, false};
        SendAhead(path);
        ScanReply reply;
        const ULONGLONG asked = GetTickCount64();
        if (AwaitHostFile(path, reply) == ClamdSession::Awaited::Replied)
        {
            if (reply.kind == ReplyKind::SizeLimit)
                Drop();
            return Verdict(reply, ticket.session, name, reason);
        }
        reason = WhyNoVerdict(ticket.session, asked);
        Drop();
        ticket = Ticket{};
    }
    return ENGINE_E_NO_DAEMON;
}
