// Control of the test engine: an in-process COM server that takes the
// MORL engine's place in tests. Every operation's result and texts can be
// set; every call on its objects is logged in order with its arguments,
// and every Release with the apartment of the thread that made it.
#pragma once

#include "contract/engine_contract.h"

#ifdef __cplusplus
extern "C" {
#endif

struct TestEngineSettings
{
    HRESULT createResult;            // of the class factory's CreateInstance
    const char *pendingErrorText;    // GetErrorText for code 0; null leaves it null
    HRESULT pendingErrorResult;
    HRESULT initializeResult;
    const char *initializeErrorText; // GetErrorText for a failed Initialize
    HRESULT initializeErrorResult;
    HRESULT versionResult;
    EngineVersionInfo version;
    HRESULT scannerResult;           // QueryInterface for IEngineScanner
    BOOL scannerDespiteFailure;      // a failed QueryInterface still hands one out
    BOOL scannerWithheld;            // a successful QueryInterface hands out none
};

// Back to the defaults (every operation succeeds, version 7.0.812 263b,
// every file clean), with an empty log and no objects.
void __cdecl TestEngine_Reset(void);
void __cdecl TestEngine_GetSettings(struct TestEngineSettings *settings);
// Copies the texts: the caller's may go away afterwards.
void __cdecl TestEngine_Configure(const struct TestEngineSettings *settings);

// What ScanFile and GetInfectionName give for files of this name (the
// part after the last backslash); a null fileName sets it for all others.
// A null infectionName leaves the name null.
void __cdecl TestEngine_SetVerdict(const char *fileName, HRESULT scanResult,
                                   const char *infectionName, HRESULT nameResult);
// Removes pathToRemove while the file fileName is being scanned.
void __cdecl TestEngine_RemoveOnScan(const char *fileName, const char *pathToRemove);

// The log, a call a line; returns the length of the whole log, which may
// exceed what fit into buf (size includes the terminating zero).
unsigned __cdecl TestEngine_GetLog(char *buf, unsigned size);
// Objects created and not yet finally released.
LONG __cdecl TestEngine_ObjectsAlive(void);
// Calls made on objects already finally released, and the like.
LONG __cdecl TestEngine_Misuses(void);

// Registers the test engine as the class of CLSID_EngineKernel, as its
// DllRegisterServer does (a name that ole32 exports too).
HRESULT __cdecl TestEngine_Register(void);

#ifdef __cplusplus
}
#endif
