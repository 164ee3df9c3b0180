// The few Windows types and calls that the project's parsers and scanners
// use, for building them natively with the fuzzing sanitizers. Files are
// byte buffers in memory (see stand_in.h), threads are POSIX threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#define WINAPI
#define STDMETHODCALLTYPE

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef char CHAR;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef size_t SIZE_T;
typedef int32_t HRESULT;
typedef void *HANDLE;

#define TRUE 1
#define FALSE 0
#define INFINITE 0xFFFFFFFFu
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u

#define S_OK static_cast<HRESULT>(0)
#define E_FAIL static_cast<HRESULT>(0x80004005u)
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000Eu)
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define ERROR_READ_FAULT 30u
#define ERROR_HANDLE_EOF 38u
inline HRESULT HRESULT_FROM_WIN32(DWORD error)
{
    return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}

struct GUID
{
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID CLSID;
typedef GUID IID;
typedef const IID &REFIID;

struct OVERLAPPED
{
    uintptr_t Internal;
    uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

typedef DWORD (*LPTHREAD_START_ROUTINE)(void *);

BOOL ReadFile(HANDLE file, void *buffer, DWORD size, DWORD *read, OVERLAPPED *overlapped);
DWORD GetLastError();
HANDLE CreateThread(void *attributes, SIZE_T stack, LPTHREAD_START_ROUTINE start, void *parameter,
                    DWORD flags, DWORD *id);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);

// A slim lock and a condition variable, as POSIX ones.
struct SRWLOCK
{
    pthread_mutex_t mutex;
};
struct CONDITION_VARIABLE
{
    pthread_cond_t condition;
};
#define SRWLOCK_INIT {PTHREAD_MUTEX_INITIALIZER}
#define CONDITION_VARIABLE_INIT {PTHREAD_COND_INITIALIZER}
void AcquireSRWLockExclusive(SRWLOCK *lock);
void ReleaseSRWLockExclusive(SRWLOCK *lock);
// Only INFINITE waits, as the targets' callers make.
BOOL SleepConditionVariableSRW(CONDITION_VARIABLE *condition, SRWLOCK *lock, DWORD milliseconds,
                               ULONG flags);
void WakeAllConditionVariable(CONDITION_VARIABLE *condition);
// Named by the owners of common/unique_handle.h; no target opens a
// listing, loads a module, opens a registry key or frees a local block,
// so none is defined.
typedef void *HMODULE;
typedef void *HKEY;
typedef void *HLOCAL;
BOOL FindClose(HANDLE handle);
BOOL FreeLibrary(HMODULE module);
LONG RegCloseKey(HKEY key);
HLOCAL LocalFree(HLOCAL block);
BOOL IsDBCSLeadByte(BYTE byte);
// The stand-in clock (stand_in.h): it moves only when a target moves it.
ULONGLONG GetTickCount64();
