// What the fuzz targets set in the stand-in Windows: files held in
// memory, threads that fail to start, the code page's lead bytes, the
// clock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace stand_in {

// A file of the bytes given; a read before its end that reaches byte
// failAt fails with ERROR_READ_FAULT. The handle is the object's address.
struct File
{
    std::string bytes;
    uint64_t failAt = UINT64_MAX;
    uint64_t position = 0;   // for reads without an OVERLAPPED
    HANDLE Handle() { return this; }
};

// Bit i set: the i-th CreateThread from now on fails (i below 64).
void FailThreads(uint64_t mask);

// 0: a single-byte code page; 932: the Japanese double-byte one.
void SetCodePage(unsigned codePage);

// GetTickCount64 gives this clock, in milliseconds. It starts at an hour
// and moves only by AdvanceClock, so that waits and their limits are the
// same on every run of an input.
void AdvanceClock(ULONGLONG ms);
void ResetClock();

} // namespace stand_in
