// What a process holds, counted from inside it: the tests that run many
// calls or loads compare a sample taken after a warm-up with later ones.
#pragma once

#include <windows.h>
#include <cstdint>
#include <string>

struct ProcessSample
{
    unsigned long freeTlsIndices; // TlsAlloc calls that succeed, all given back
    uintptr_t freshHandle;        // the value a new handle gets: climbs when handles leak
    SIZE_T privateBytes;          // the commit charge, in whole pages
    SIZE_T heapBytes;             // bytes in use in all of the process's heaps
    unsigned long threads;        // threads of the process

    static ProcessSample Take();
};

// The worse of each count of two samples: the fewer free TLS indices,
// the greater of the rest.
ProcessSample Worst(const ProcessSample &a, const ProcessSample &b);

// "[ figures  ]" lines of a first, last and worst sample, for the log.
void PrintFigures(const std::string &title, const ProcessSample &first,
                  const ProcessSample &last, const ProcessSample &worst);

// Fails the running test when the worst sample after the first shows a
// leak: a TLS index or a thread fewer, handles climbing past a few, or
// memory past the given growth (one leaked block a call or load climbs
// past these in a few thousand).
void ExpectNothingLeftBehind(const ProcessSample &first, const ProcessSample &worst,
                             SIZE_T privateGrowth, SIZE_T heapGrowth);
