// A large file is matched in segments on several threads at once. Each
// segment's thread reads its part of the file, and as much of the next as
// the longest pattern less one byte, through positioned reads of the one
// handle, and feeds it to the matcher from the root. Of the matches found
// the one ending first wins, and of two ending at one byte the one of the
// earlier segment, which is the longer: what one pass over the whole file
// would report.
#pragma once

#include "engines/reference/pattern_matcher.h"

#include <windows.h>

struct SegmentScanResult
{
    int pattern = -1;      // the match, or -1
    HRESULT error = S_OK;  // a read that failed, when nothing matched
};

// The most segments that one scan runs at once: the room of its tables.
constexpr unsigned kMaxSegments = 64;

// Where segment `index` of `segments` begins in a file of `size` bytes.
ULONGLONG SegmentBegin(ULONGLONG size, unsigned index, unsigned segments);

// Scans the first `size` bytes of `file` in `segments` segments (1 to kMaxSegments),
// each read in pieces of `pieceSize` bytes; the calling thread takes the
// first.
SegmentScanResult ScanInSegments(const PatternMatcher &matcher, HANDLE file, ULONGLONG size,
                                 unsigned segments, DWORD pieceSize);
