#include "engines/clamd/daemon_pool.h"

#include "engines/clamd/clamd_engine.h"
#include "comserver/file_handle.h"
#include "comserver/not_checked.h"
#include "common/last_error.h"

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

} // namespace

bool DaemonPool::FileStamp::operator==(const FileStamp &other) const
{
    return index == other.index && size == other.size && written == other.written &&
           changed == other.changed;
}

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

DaemonPool::DaemonPool(const ClamdSettings &settings) : settings_(settings)
{
    for (uint32_t i = 0; i < settings_.connections; ++i)
        sessions_.push_back(std::make_unique<ClamdSession>());
}

bool DaemonPool::Open(unsigned long turn, std::string &failure)
{
    DropAhead();
    for (auto &session : sessions_)
        session->End();
    moreRefused_ = false;
    const size_t count = settings_.daemons.size();
    std::vector<std::string> reasons(count);
    for (size_t i = 0; i < count; ++i)
    {
        size_t index = (turn + i) % count;
        if (sessions_[0]->Open(settings_.daemons[index], settings_, reasons[index]))
        {
            // Another daemon may have another stream limit.
            if (index != current_)
                refusedSize_ = 0;
            current_ = index;
            version_ = sessions_[0]->Version();
            return true;
        }
    }
    // In the order of the settings, whichever came first this time.
    failure = "cannot reach clamd at ";
    for (size_t index = 0; index < count; ++index)
        failure += (index ? ", " : "") + AddressText(settings_.daemons[index]) + " (" +
                   reasons[index] + ")";
    return false;
}

bool DaemonPool::Reopen(std::string &failure)
{
    const ULONGLONG wait = givenUp_ ? 0 : kOutageConnectLimits * settings_.connectTimeoutMs;
    const ULONGLONG deadline = GetTickCount64() + wait;
    for (;;)
    {
        if (Open(static_cast<unsigned long>(current_), failure))
        {
            givenUp_ = false;
            return true;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            break;
        Sleep(static_cast<DWORD>(deadline - now < kOutagePauseMs ? deadline - now : kOutagePauseMs));
    }
    if (wait)
        failure += ", tried for " + Duration(wait);
    givenUp_ = true;
    return false;
}

std::string DaemonPool::CurrentDaemon() const
{
    return "clamd at " + AddressText(settings_.daemons[current_]);
}

bool DaemonPool::AnyOpen() const
{
    for (const auto &session : sessions_)
        if (session->IsOpen())
            return true;
    return false;
}

size_t DaemonPool::FilesOn(size_t session) const
{
    return sessions_[session]->Wanted();
}

bool DaemonPool::OpenAnother(ClamdSession &session)
{
    if (moreRefused_ || !sessions_[0]->IsOpen())
        return false;
    std::string reason;
    if (session.Open(settings_.daemons[current_], settings_, reason))
        return true;
    moreRefused_ = true;
    return false;
}

size_t DaemonPool::LeastBusy()
{
    size_t best = std::string::npos;
    size_t bestFiles = 0;
    for (size_t i = 0; i < sessions_.size(); ++i)
    {
        if (!sessions_[i]->IsOpen() && !OpenAnother(*sessions_[i]))
            continue;
        size_t files = FilesOn(i);
        if (best == std::string::npos || files < bestFiles)
        {
            best = i;
            bestFiles = files;
        }
        if (files == 0)
            break;
    }
    return best;
}

void DaemonPool::DropAhead()
{
    for (const SentAhead &sent : ahead_)
        sessions_[sent.session]->Abandon(sent.id);
    ahead_.clear();
    cursor_.Close();
    cursorPlaced_ = false;
}

void DaemonPool::Drop(size_t hostSession, unsigned hostId, LONGLONG hostSize)
{
    for (size_t i = 0; i < sessions_.size(); ++i)
    {
        const unsigned refused = sessions_[i]->RefusedForSize();
        if (refused == 0)
            continue;
        LONGLONG size = 0;
        for (const SentAhead &sent : ahead_)
            if (sent.session == i && sent.id == refused)
                size = sent.stamp.size;
        if (size == 0 && i == hostSession && refused == hostId)
            size = hostSize;
        if (size > 0 && (refusedSize_ == 0 || size < refusedSize_))
            refusedSize_ = size;
    }
    DropAhead();
    for (auto &session : sessions_)
        session->End();
}

void DaemonPool::SendAhead(const std::string &path, const Deadline *by)
{
    if (settings_.readAhead == 0 || partings_ >= kMaxPartings)
        return;
    if (!cursorPlaced_)
    {
        // Just after the host's file when nothing is ahead, else after
        // the last file sent ahead.
        const std::string &last = ahead_.empty() ? path : ahead_.back().entry.path;
        cursorPlaced_ = cursor_.StartAfter(last);
        if (!cursorPlaced_)
            return;
    }
    // The read-ahead counts the files that the daemon still holds, besides
    // the host's own and those given up; those it has answered wait for
    // the host within bounds of their own.
    size_t inFlight = 0;
    LONGLONG bytes = 0;
    size_t held = 0;
    for (const auto &session : sessions_)
    {
        inFlight += session->Wanted();
        bytes += session->WantedBytes();
        held += session->HeldReplyBytes();
    }
    if (sessions_[host_.session]->IsWanted(host_.id))
    {
        --inFlight;
        bytes -= host_.size;
    }
    SentAhead sent;
    while (inFlight < settings_.readAhead && bytes < kMaxBytesAhead &&
           ahead_.size() < kMaxFilesAhead && held < kMaxHeldReplyBytes && cursor_.Next(sent.entry))
    {
        UniqueFile file(OpenToScan(sent.entry.path.c_str()));
        LONGLONG size = 0;
        if (!file || !Stamp(file.Get(), sent.stamp, size) || PastStreamLimit(size))
            continue;   // the host will find out for itself
        sent.session = LeastBusy();
        if (sent.session == std::string::npos)
            break;
        // Sent while the host waits, a stream keeps to the host's wait.
        const unsigned limit = by ? by->LeftMs() : settings_.replyTimeoutMs;
        if (limit == 0)
            break;
        SendOutcome outcome = sessions_[sent.session]->Send(file.Get(), size, buffer_, limit);
        if (outcome.kind != SendOutcome::Kind::Sent)
            continue;
        sent.id = outcome.id;
        ahead_.push_back(sent);
        ++inFlight;
        bytes += size;
    }
}

void DaemonPool::Refill(const std::string &path, const Deadline &by)
{
    // A session lost so fails its own Await.
    for (size_t i = 0; i < sessions_.size(); ++i)
        if (sessions_[i]->IsOpen())
            sessions_[i]->Collect(i == host_.session ? host_.id : 0);
    SendAhead(path, &by);
}

HRESULT DaemonPool::Verdict(const ScanReply &reply, std::string &name,
                            std::string &reason) const
{
    switch (reply.kind)
    {
    case ReplyKind::Clean:
        return S_OK;
    case ReplyKind::Infected:
        name = reply.text;
        return ENGINE_E_INFECTED;
    case ReplyKind::SizeLimit:
        reason = "the file is larger than the stream limit of " + CurrentDaemon();
        return ENGINE_E_STREAM_TOO_LONG;
    case ReplyKind::Failed:
        reason = CurrentDaemon() + " could not scan the file: " + reply.text;
        return ENGINE_E_CLAMD_ERROR;
    default:
        reason = CurrentDaemon() + " could not check the file (" + reply.text + ")";
        return ENGINE_E_CLAMD_ERROR;
    }
}

HRESULT DaemonPool::Scan(const std::string &path, HANDLE file, std::string &name,
                         std::string &reason)
{
    std::lock_guard<std::mutex> hold(lock_);
    FileStamp stamp;
    LONGLONG size = 0;
    if (!Stamp(file, stamp, size))
    {
        DWORD error = GetLastError();
        reason = "cannot read the file (" + FileErrorText(error) + ")";
        return FailureFromWin32(error);
    }

    // The host's next file was sent ahead, unless the listings parted or
    // the file changed since.
    // Files that the host passed over (it skips those that vanished) are
    // abandoned; a file not ahead at all means the listings parted.
    unsigned id = 0;
    size_t on = 0;   // the session that the file went on
    if (!ahead_.empty())
    {
        size_t at = 0;
        while (at < ahead_.size() && !ahead_[at].entry.Is(path))
            ++at;
        if (at == ahead_.size())
        {
            ++partings_;
            DropAhead();
        }
        else
        {
            for (size_t i = 0; i < at; ++i)
                sessions_[ahead_[i].session]->Abandon(ahead_[i].id);
            if (ahead_[at].stamp == stamp)
            {
                id = ahead_[at].id;
                on = ahead_[at].session;
            }
            else
                sessions_[ahead_[at].session]->Abandon(ahead_[at].id);
            ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        }
    }

    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (id == 0)
        {
            if (!AnyOpen() && !Reopen(reason))
                return ENGINE_E_NO_DAEMON;
            if (PastStreamLimit(size))
            {
                reason = "the file is larger than the stream limit of " + CurrentDaemon();
                return ENGINE_E_STREAM_TOO_LONG;
            }
            on = LeastBusy();   // one is open
            LARGE_INTEGER start = {};
            if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
            {
                DWORD error = GetLastError();
                reason = "cannot read the file (" + FileErrorText(error) + ")";
                return FailureFromWin32(error);
            }
            ClamdSession &session = *sessions_[on];
            SendOutcome outcome = session.Send(file, size, buffer_, settings_.replyTimeoutMs);
            if (outcome.kind == SendOutcome::Kind::FileUnreadable)
            {
                reason = "cannot read the file (" + FileErrorText(outcome.fileError) + ")";
                return FailureFromWin32(outcome.fileError);
            }
            if (outcome.kind == SendOutcome::Kind::SessionLost)
            {
                reason = session.Failure().empty()
                             ? CurrentDaemon() + " ended the session while the file was sent"
                             : session.Failure();
                Drop(on, 0, 0);
                continue;
            }
            id = outcome.id;
        }
        host_ = HostFile{on, id, size};
        SendAhead(path);
        ClamdSession &session = *sessions_[on];
        ScanReply reply;
        const ULONGLONG asked = GetTickCount64();
        const Deadline deadline(settings_.replyTimeoutMs);
        ClamdSession::Awaited awaited;
        while ((awaited = session.Await(id, deadline, kRefillMs, reply)) ==
               ClamdSession::Awaited::NotYet)
            Refill(path, deadline);
        if (awaited == ClamdSession::Awaited::Replied)
        {
            if (reply.kind == ReplyKind::SizeLimit)
                Drop(on, id, size);
            return Verdict(reply, name, reason);
        }
        // Lost, or the daemon broke the protocol: the file goes once more
        // on a fresh session, and every file sent ahead again when the
        // host asks for it. The session says why; failing that, a wait
        // that ran its limit (a timer may end a little early) is told
        // from a session that ended before the reply came.
        if (!session.Failure().empty())
            reason = session.Failure();
        else if ((GetTickCount64() - asked) * 10 >= settings_.replyTimeoutMs * 9ull)
            reason = CurrentDaemon() + " did not answer within " + Duration(settings_.replyTimeoutMs);
        else
            reason = CurrentDaemon() + " ended the session before its answer";
        Drop(on, id, size);
        id = 0;
    }
    return ENGINE_E_NO_DAEMON;
}
