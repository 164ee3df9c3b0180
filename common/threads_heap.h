// The heap of the threads library linked into a DLL: the library's copy
// calls MorlThreadsMalloc and the like (common/threads_heap.cpp) in place
// of the C runtime's, so that what it never frees goes when the DLL does.
#pragma once

// Frees all that the library allocated; its next allocation makes a new
// heap. Only for the DLL's unload, once nothing uses the library.
void DestroyThreadsHeap();
