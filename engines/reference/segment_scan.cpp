#include "engines/reference/segment_scan.h"
#include "common/last_error.h"
#include "common/unique_handle.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

namespace {

constexpr SIZE_T kThreadStack = 64 * 1024;
constexpr LONGLONG kNoMatch = 0x7FFFFFFFFFFFFFFFLL;

struct Segment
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

// Lowers the shared earliest end to `end` unless another segment found
// one earlier.
void Lower(std::atomic<LONGLONG> &earliest, LONGLONG end)
{
    LONGLONG seen = earliest.load();
    while (end < seen && !earliest.compare_exchange_weak(seen, end))
    {
    }
}

void Scan(Segment &segment)
{
    std::vector<uint8_t> piece;
    try
    {
        piece.resize(segment.pieceSize);
    }
    catch (const std::bad_alloc &)
    {
        segment.error = E_OUTOFMEMORY;
        return;
    }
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
        if (!ReadFile(segment.file, piece.data(), want, &got, &where))
        {
            DWORD error = GetLastError();
            if (error != ERROR_HANDLE_EOF)
                segment.error = FailureFromWin32(error);
            return;
        }
        if (got == 0)
            return;   // the file became shorter
        size_t end = 0;
        int found = segment.matcher->Feed(cursor, piece.data(), got, &end);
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

DWORD WINAPI ScanThread(void *segment)
{
    Scan(*static_cast<Segment *>(segment));
    return 0;
}

} // namespace

ULONGLONG SegmentBegin(ULONGLONG size, unsigned index, unsigned segments)
{
    return size / segments * index;
}

SegmentScanResult ScanInSegments(const PatternMatcher &matcher, HANDLE file, ULONGLONG size,
                                 unsigned segments, DWORD pieceSize)
{
    segments = std::max(1u, std::min(segments, kMaxSegments));
    const ULONGLONG overlap = matcher.Longest() ? matcher.Longest() - 1 : 0;
    std::atomic<LONGLONG> earliestEnd(kNoMatch);
    Segment all[kMaxSegments];
    UniqueHandle threads[kMaxSegments];
    for (unsigned i = 0; i < segments; ++i)
    {
        Segment &s = all[i];
        s.matcher = &matcher;
        s.file = file;
        s.begin = SegmentBegin(size, i, segments);
        s.end = i + 1 == segments ? size
                                  : std::min(size, SegmentBegin(size, i + 1, segments) + overlap);
        s.pieceSize = pieceSize;
        s.earliestEnd = &earliestEnd;
    }
    // A segment whose thread cannot be made is scanned here, after the first.
    for (unsigned i = 1; i < segments; ++i)
        threads[i].Reset(CreateThread(nullptr, kThreadStack, ScanThread, &all[i],
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    Scan(all[0]);
    for (unsigned i = 1; i < segments; ++i)
    {
        if (!threads[i])
            Scan(all[i]);
    }
    // The threads only read this file and match: they end when it is read,
    // as a single read of it would.
    for (unsigned i = 1; i < segments; ++i)
    {
        if (threads[i])
            WaitForSingleObject(threads[i].Get(), INFINITE);
    }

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
