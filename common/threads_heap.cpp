#include "common/threads_heap.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

// Made at the library's first allocation.
HANDLE g_threadsHeap;

HANDLE ThreadsHeap()
{
    if (HANDLE heap = g_threadsHeap)
        return heap;
    HANDLE made = HeapCreate(0, 0, 0);
    if (!made)
        return GetProcessHeap();
    HANDLE before = InterlockedCompareExchangePointer(&g_threadsHeap, made, nullptr);
    if (!before)
        return made;
    HeapDestroy(made);
    return before;
}

bool OnThreadsHeap(void *block)
{
    return g_threadsHeap && HeapValidate(g_threadsHeap, 0, block);
}

} // namespace

void DestroyThreadsHeap()
{
    if (g_threadsHeap)
        HeapDestroy(g_threadsHeap);
    g_threadsHeap = nullptr;
}

extern "C" {
// The threads library's heap calls, as its copy names them. A block that
// did not come from its heap (the process heap stood in when none could
// be made) goes back where it came from.
void *MorlThreadsMalloc(size_t size)
{
    return HeapAlloc(ThreadsHeap(), 0, size ? size : 1);
}

void *MorlThreadsCalloc(size_t count, size_t size)
{
    if (size && count > SIZE_MAX / size)
        return nullptr;
    size_t total = count * size;
    return HeapAlloc(ThreadsHeap(), HEAP_ZERO_MEMORY, total ? total : 1);
}

void MorlThreadsFree(void *block)
{
    if (block)
        HeapFree(OnThreadsHeap(block) ? g_threadsHeap : GetProcessHeap(), 0, block);
}

void *MorlThreadsRealloc(void *block, size_t size)
{
    if (!block)
        return MorlThreadsMalloc(size);
    if (!size)
    {
        MorlThreadsFree(block);
        return nullptr;
    }
    return HeapReAlloc(OnThreadsHeap(block) ? g_threadsHeap : GetProcessHeap(), 0, block, size);
}

char *MorlThreadsStrdup(const char *text)
{
    size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(MorlThreadsMalloc(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}
}
