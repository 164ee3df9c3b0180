#include "engines/reference/segment_scan.h"
#include "common/last_error.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace {

constexpr SIZE_T kThreadStack = 64 * 1024;
constexpr LONGLONG kNoMatch = 0x7FFFFFFFFFFFFFFFLL;

} // namespace

struct SegmentWorkers::Segment
{
    const PatternMatcher *matcher;
    HANDLE file;
    ULONGLONG begin;
    ULONGLONG end;        // where its reads stop
    DWORD pieceSize;
    // Of any match found so far, shared. Atomic, so that a 32-bit build
    // never reads it torn while another segment lowers it.
    std::atomic<LONGLONG> *earliestEnd;
    int pattern = -1;
    ULONGLONG matchEnd = 0;
    HRESULT error = S_OK;
};

namespace {

using Segment = SegmentWorkers::Segment;

// Lowers the shared earliest end to `end` unless another segment found
// one earlier.
void Lower(std::atomic<LONGLONG> &earliest, LONGLONG end)
{
    LONGLONG seen = earliest.load();
    while (end < seen && !earliest.compare_exchange_weak(seen, end))
    {
    }
}

// Reads the segment into `piece`, of its pieceSize bytes, and matches it.
void ScanSegment(Segment &segment, uint8_t *piece)
{
    PatternMatcher::Cursor cursor;
    for (ULONGLONG at = segment.begin; at < segment.end;)
    {
        // A match of this segment would end after `at`: one found at or
        // before it elsewhere wins whatever comes here.
        if (static_cast<LONGLONG>(at) >= segment.earliestEnd->load())
            return;
        DWORD want = static_cast<DWORD>(std::min<ULONGLONG>(segment.pieceSize, segment.end - at));
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!ReadFile(segment.file, piece, want, &got, &where))
        {
            DWORD error = GetLastError();
            if (error != ERROR_HANDLE_EOF)
                segment.error = FailureFromWin32(error);
            return;
        }
        if (got == 0)
            return;   // the file became shorter
        size_t end = 0;
        int found = segment.matcher->Feed(cursor, piece, got, &end);
        if (found >= 0)
        {
            segment.pattern = found;
            segment.matchEnd = at + end;
            Lower(*segment.earliestEnd, static_cast<LONGLONG>(segment.matchEnd));
            return;
        }
        at += got;
    }
}

} // namespace

ULONGLONG SegmentBegin(ULONGLONG size, unsigned index, unsigned segments)
{
    return size / segments * index;
}


SegmentWorkers::~SegmentWorkers()
{
    AcquireSRWLockExclusive(&lock_);
    stopping_ = true;
    ReleaseSRWLockExclusive(&lock_);
    WakeAllConditionVariable(&work_);
    // Each thread is waiting for work or about to: it ends at once.
    for (unsigned i = 0; i < threadCount_; ++i)
        WaitForSingleObject(threads_[i].Get(), INFINITE);
}

DWORD WINAPI SegmentWorkers::ThreadMain(void *helper)
{
    const Helper &h = *static_cast<const Helper *>(helper);
    h.owner->Serve(h.place);
    return 0;
}

void SegmentWorkers::Serve(unsigned place)
{
    AcquireSRWLockExclusive(&lock_);
    for (;;)
    {
        unsigned index;
        if (TakeSegment(index))
        {
            ++unfinished_;
            ReleaseSRWLockExclusive(&lock_);
            ScanTaken(index, place);
            AcquireSRWLockExclusive(&lock_);
            if (--unfinished_ == 0)
                WakeAllConditionVariable(&finished_);
            continue;
        }
        if (stopping_)
            break;
        SleepConditionVariableSRW(&work_, &lock_, INFINITE, 0);
    }
    ReleaseSRWLockExclusive(&lock_);
}

bool SegmentWorkers::TakeSegment(unsigned &index)
{
    if (next_ >= count_)
        return false;
    index = next_++;
    return true;
}

void SegmentWorkers::ScanTaken(unsigned index, unsigned place)
{
    ScanSegment(segments_[index], buffers_[place].get());
}

// Threads up to `threads`; one that cannot be made now is tried again at
// the next file that wants it.
void SegmentWorkers::Hire(unsigned threads)
{
    threads = std::min(threads, kMaxSegments - 1);
    while (threadCount_ < threads)
    {
        Helper &helper = helpers_[threadCount_];
        helper = {this, threadCount_ + 1};
        HANDLE thread = CreateThread(nullptr, kThreadStack, ThreadMain, &helper,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (!thread)
            return;
        threads_[threadCount_++].Reset(thread);
    }
}

// A buffer of pieceSize bytes for the caller and each thread; false when
// there is no memory for one. Made here, before any thread can use one.
bool SegmentWorkers::HaveBuffers(unsigned places, DWORD pieceSize)
{
    if (pieceSize > bufferSize_)
    {
        for (auto &buffer : buffers_)
            buffer.reset();
        bufferSize_ = pieceSize;
    }
    for (unsigned i = 0; i < places; ++i)
    {
        if (!buffers_[i])
            buffers_[i].reset(new (std::nothrow) uint8_t[bufferSize_]);
        if (!buffers_[i])
            return false;
    }
    return true;
}

namespace {

// The segments' bounds: each reads on as far as the longest pattern less
// one byte into the next, so that a match across a boundary is whole in
// the segment it starts in.
void PlanSegments(Segment *all, unsigned segments, const PatternMatcher &matcher, HANDLE file,
                  ULONGLONG size, DWORD pieceSize, std::atomic<LONGLONG> *earliestEnd)
{
    const ULONGLONG overlap = matcher.Longest() ? matcher.Longest() - 1 : 0;
    for (unsigned i = 0; i < segments; ++i)
    {
        Segment &s = all[i];
        s.matcher = &matcher;
        s.file = file;
        s.begin = SegmentBegin(size, i, segments);
        s.end = i + 1 == segments ? size
                                  : std::min(size, SegmentBegin(size, i + 1, segments) + overlap);
        s.pieceSize = pieceSize;
        s.earliestEnd = earliestEnd;
    }
}

// Of the segments' matches the one ending first, of two ending at one byte
// the earlier segment's; a failed read counts only when nothing matched.
SegmentScanResult Outcome(const Segment *all, unsigned segments)
{
    SegmentScanResult result;
    ULONGLONG best = 0;
    for (unsigned i = 0; i < segments; ++i)
    {
        const Segment &s = all[i];
        if (s.pattern >= 0 && (result.pattern < 0 || s.matchEnd < best))
        {
            result.pattern = s.pattern;
            best = s.matchEnd;
        }
        if (FAILED(s.error) && result.error == S_OK)
            result.error = s.error;
    }
    if (result.pattern >= 0)
        result.error = S_OK;
    return result;
}

} // namespace

SegmentScanResult SegmentWorkers::Scan(const PatternMatcher &matcher, HANDLE file, ULONGLONG size,
                                       unsigned segments, DWORD pieceSize, unsigned helpers)
{
    segments = std::max(1u, std::min(segments, kMaxSegments));
    std::atomic<LONGLONG> earliestEnd(kNoMatch);
    Segment all[kMaxSegments];
    PlanSegments(all, segments, matcher, file, size, pieceSize, &earliestEnd);
    Hire(std::min(helpers, segments - 1));
    if (!HaveBuffers(threadCount_ + 1, pieceSize))
    {
        SegmentScanResult failed;
        failed.error = E_OUTOFMEMORY;
        return failed;
    }
    ScanAll(all, segments);
    return Outcome(all, segments);
}

// The threads take segments 1 on; this thread the first, then what is
// left, then waits for the ones taken. They only read this file and match:
// they are done when it is read, as a single read of it would be.
void SegmentWorkers::ScanAll(Segment *all, unsigned segments)
{
    AcquireSRWLockExclusive(&lock_);
    segments_ = all;
    count_ = segments;
    next_ = 1;
    ReleaseSRWLockExclusive(&lock_);
    if (segments > 1)
        WakeAllConditionVariable(&work_);
    ScanSegment(all[0], buffers_[0].get());
    AcquireSRWLockExclusive(&lock_);
    unsigned index;
    while (TakeSegment(index))
    {
        ReleaseSRWLockExclusive(&lock_);
        ScanTaken(index, 0);
        AcquireSRWLockExclusive(&lock_);
    }
    while (unfinished_ != 0)
        SleepConditionVariableSRW(&finished_, &lock_, INFINITE, 0);
    segments_ = nullptr;
    count_ = next_ = 0;
    ReleaseSRWLockExclusive(&lock_);
}

SegmentScanResult ScanInSegments(const PatternMatcher &matcher, HANDLE file, ULONGLONG size,
                                 unsigned segments, DWORD pieceSize)
{
    SegmentWorkers workers;
    return workers.Scan(matcher, file, size, segments, pieceSize, segments - 1);
}
