// Gives back at unload what the statically linked threads library takes
// when a DLL is loaded, so that a DLL loaded and freed any number of times
// in one process leaves nothing behind.
//
// The unwinder registers the DLL's frame tables as it loads, under a
// pthread_once; the threads library then makes a state block for the
// loading thread (a TLS index of its own, a duplicate of the thread's
// handle, an event, heap) and keeps it, and the inner part of each static
// mutex, for the process's life: about a thousand loads exhaust the
// process's TLS indices and abort it. So:
// - every TlsAlloc of the module goes through RecordedTlsAlloc below (the
//   import's pointer is defined here, so the linker takes it before
//   kernel32's);
// - the threads library is linked from a copy whose heap calls are the
//   MorlThreads* functions of common/threads_heap.cpp
//   (cmake/morl_helpers.cmake), on a heap of the module's own;
// - the DLL's entry point is ModuleEntry, which runs the runtime's own
//   (DllMainCRTStartup: DllMain, then the static destructors) and then, on
//   a FreeLibrary, frees the C++ runtime's pool for exceptions (malloc'd at
//   each load), ends the unloading thread's state block through the
//   library's thread-exit callback (its handles), destroys the library's
//   heap and frees every index the module took.
#include "common/threads_heap.h"

#include <windows.h>

extern "C" {
// The threads library's TLS callback, which it places in the image's
// list of callbacks (its thread-exit work: handles closed, keys' destructors
// run).
extern PIMAGE_TLS_CALLBACK __xl_f;
BOOL WINAPI DllMainCRTStartup(HANDLE module, DWORD reason, LPVOID reserved);
}

namespace __gnu_cxx {
// Frees what the C++ runtime keeps for the process's life: the emergency
// pool for exceptions thrown when memory has run out.
void __freeres();
} // namespace __gnu_cxx

namespace {

// The runtime takes one index; room for a few more, should a later one
// take them too. An index past these is not given back.
constexpr LONG kMaxIndices = 8;
DWORD g_indices[kMaxIndices];
LONG g_taken;

using TlsAllocFunction = DWORD(WINAPI *)();

// Nothing here may reach the threads library or a guarded static: the
// library itself calls this under its first pthread_once.
DWORD WINAPI RecordedTlsAlloc()
{
    auto real = reinterpret_cast<TlsAllocFunction>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "TlsAlloc")));
    if (!real)
    {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return TLS_OUT_OF_INDEXES;
    }
    DWORD index = real();
    if (index != TLS_OUT_OF_INDEXES)
    {
        LONG slot = InterlockedIncrement(&g_taken) - 1;
        if (slot < kMaxIndices)
            g_indices[slot] = index;
    }
    return index;
}

// The threads library's state block of the calling thread, if it has one:
// the library keeps it in the first index the module took.
void *CurrentThreadBlock()
{
    return g_taken > 0 ? TlsGetValue(g_indices[0]) : nullptr;
}

void ReleaseRuntime(HANDLE module)
{
    __gnu_cxx::__freeres();
    // The thread-exit callback closes the block's handles, runs its key
    // destructors (the emulated TLS of this thread) and puts the block in
    // the library's pool, whose memory goes with the library's heap.
    if (CurrentThreadBlock())
        __xl_f(module, DLL_THREAD_DETACH, nullptr);
    DestroyThreadsHeap();
    LONG taken = g_taken < kMaxIndices ? g_taken : kMaxIndices;
    for (LONG i = 0; i < taken; ++i)
        TlsFree(g_indices[i]);
    g_taken = 0;
}

} // namespace

extern "C" {
// The import slot through which the module's code calls TlsAlloc.
TlsAllocFunction g_tlsAllocImport __asm__("__imp__TlsAlloc@0") = RecordedTlsAlloc;

// The DLL's entry point (linked with -e): the runtime's, then the release.
// At process exit (reserved not null) nothing is given back: the process
// takes it all, and other threads may have been ended inside the library.
BOOL WINAPI ModuleEntry(HANDLE module, DWORD reason, LPVOID reserved)
{
    BOOL result = DllMainCRTStartup(module, reason, reserved);
    bool unloading = reason == DLL_PROCESS_DETACH && !reserved;
    bool failedToLoad = reason == DLL_PROCESS_ATTACH && !result;
    if (unloading || failedToLoad)
        ReleaseRuntime(module);
    return result;
}
}
