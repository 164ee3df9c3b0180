// A file is matched in segments on several threads at once. Each
// segment's thread reads its part of the file, and as much of the next as
// the longest pattern less one byte, through positioned reads of the one
// handle, and feeds it to the matcher from the root. Of the matches found
// the one ending first wins, and of two ending at one byte the one of the
// earlier segment, which is the longer: what one pass over the whole file
// would report.
#pragma once

#include "engines/reference/pattern_matcher.h"
#include "common/unique_handle.h"

#include <windows.h>

#include <cstdint>
#include <memory>

struct SegmentScanResult
{
    int pattern = -1;      // the match, or -1
    HRESULT error = S_OK;  // a read that failed, when nothing matched
};

// The most segments that one scan runs at once: the room of its tables.
constexpr unsigned kMaxSegments = 64;

// Where segment `index` of `segments` begins in a file of `size` bytes.
ULONGLONG SegmentBegin(ULONGLONG size, unsigned index, unsigned segments);

// The threads that match the segments after the first, kept for as long
// as their owner: under Wine, making a thread for each file costs more
// than matching a few hundred KiB. They wait for work on a condition
// variable, and the destructor ends
// every one of them and waits for it, so none is left running code of the
// module once its owner is gone. One scan at a time: the owner calls Scan
// from one thread.
class SegmentWorkers
{
public:
    SegmentWorkers() = default;
    SegmentWorkers(const SegmentWorkers &) = delete;
    SegmentWorkers &operator=(const SegmentWorkers &) = delete;
    ~SegmentWorkers();

    // Scans the first `size` bytes of `file` in `segments` segments (1 to
    // 64), each read in pieces of `pieceSize` bytes, on this thread and
    // `helpers` more (segments - 1 at most). Each takes the next segment
    // not taken yet, so that where one segment costs more than another the
    // others take more of them; this thread begins with the first (a
    // thread that could not be made takes none).
    SegmentScanResult Scan(const PatternMatcher &matcher, HANDLE file, ULONGLONG size,
                           unsigned segments, DWORD pieceSize, unsigned helpers);

    struct Segment;   // one segment's work and outcome

private:
    // What a thread is given: its owner, and its place in threads_ and
    // buffers_ (0 is the calling thread's).
    struct Helper
    {
        SegmentWorkers *owner;
        unsigned place;
    };
    static DWORD WINAPI ThreadMain(void *helper);
    void Serve(unsigned place);
    void Hire(unsigned threads);
    bool TakeSegment(unsigned &index);   // with lock_ held
    void ScanTaken(unsigned index, unsigned place);   // without it
    bool HaveBuffers(unsigned places, DWORD pieceSize);
    void ScanAll(Segment *all, unsigned segments);

    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE work_ = CONDITION_VARIABLE_INIT;       // segments to take, or stopping_
    CONDITION_VARIABLE finished_ = CONDITION_VARIABLE_INIT;   // unfinished_ reached 0
    // Under lock_: the scan in progress, segments_[0 .. count_), of which
    // next_ on are not taken yet and unfinished_ taken by threads and not
    // done.
    Segment *segments_ = nullptr;
    unsigned count_ = 0;
    unsigned next_ = 0;
    unsigned unfinished_ = 0;
    bool stopping_ = false;

    unsigned threadCount_ = 0;
    Helper helpers_[kMaxSegments - 1];
    UniqueHandle threads_[kMaxSegments - 1];
    // A piece buffer for each thread, kept between files: the caller's at
    // 0, then one for each of threads_.
    std::unique_ptr<uint8_t[]> buffers_[kMaxSegments];
    DWORD bufferSize_ = 0;
};

// The same with threads of its own for this one scan.
SegmentScanResult ScanInSegments(const PatternMatcher &matcher, HANDLE file, ULONGLONG size,
                                 unsigned segments, DWORD pieceSize);
