#include "engines/reference/read_ahead.h"
#include "common/last_error.h"
#include "common/unique_handle.h"

#include <atomic>

namespace {

constexpr SIZE_T kThreadStack = 64 * 1024;

// What the two threads share: two buffers, each filled by the reader once
// `free` lets it and handed over through `filled`.
struct Shared
{
    HANDLE file;
    uint8_t *buffers[2];
    DWORD pieceSize;
    DWORD got[2] = {0, 0};
    HRESULT error[2] = {S_OK, S_OK};
    UniqueHandle free;
    UniqueHandle filled;
    std::atomic<bool> stop{false};
};

// The reader ends at the end of the file, at a failed read, or when told.
DWORD WINAPI Reader(void *context)
{
    Shared &shared = *static_cast<Shared *>(context);
    for (unsigned i = 0;; i ^= 1)
    {
        WaitForSingleObject(shared.free.Get(), INFINITE);
        if (shared.stop.load())
            return 0;
        DWORD got = 0;
        HRESULT error = S_OK;
        if (!ReadFile(shared.file, shared.buffers[i], shared.pieceSize, &got, nullptr))
        {
            error = FailureFromLastError();
            got = 0;
        }
        shared.got[i] = got;
        shared.error[i] = error;
        ReleaseSemaphore(shared.filled.Get(), 1, nullptr);
        if (got == 0)
            return 0;
    }
}

} // namespace

HRESULT ReadAhead(HANDLE file, uint8_t *first, uint8_t *second, DWORD pieceSize,
                  PieceConsumer &consumer)
{
    Shared shared;
    shared.file = file;
    shared.buffers[0] = first;
    shared.buffers[1] = second;
    shared.pieceSize = pieceSize;
    // Both buffers free at first; one more for the word to stop.
    shared.free.Reset(CreateSemaphoreW(nullptr, 2, 3, nullptr));
    shared.filled.Reset(CreateSemaphoreW(nullptr, 0, 2, nullptr));
    if (!shared.free || !shared.filled)
        return E_PENDING;
    UniqueHandle thread(CreateThread(nullptr, kThreadStack, Reader, &shared,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread)
        return E_PENDING;

    HRESULT result = S_OK;
    for (unsigned i = 0;; i ^= 1)
    {
        WaitForSingleObject(shared.filled.Get(), INFINITE);
        if (FAILED(shared.error[i]))
        {
            result = shared.error[i];
            break;
        }
        if (shared.got[i] == 0 || consumer.Consume(shared.buffers[i], shared.got[i]))
            break;
        ReleaseSemaphore(shared.free.Get(), 1, nullptr);
    }
    // The reader only reads this file: it ends once its read in progress
    // does, as a read on this thread would.
    shared.stop.store(true);
    ReleaseSemaphore(shared.free.Get(), 1, nullptr);
    WaitForSingleObject(thread.Get(), INFINITE);
    return result;
}
