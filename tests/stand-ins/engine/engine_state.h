// State of the test engine shared by its objects: what the test asked
// for, what the library did, and how many objects are alive.
#pragma once

#include "tests/stand-ins/engine/test_engine.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testengine {

struct Verdict
{
    HRESULT scanResult = S_OK;
    std::optional<std::string> infectionName;
    HRESULT nameResult = S_OK;
};

// Reference counting shared by the engine's objects. An object stays
// allocated after its final release, until the next reset, so that a call
// on a released object is counted as a misuse rather than undefined.
class CountedObject
{
public:
    explicit CountedObject(const char *name);
    virtual ~CountedObject() = default;

protected:
    ULONG AddRefCounted();
    ULONG ReleaseCounted();
    // False, and a misuse counted, when the object was finally released.
    bool CheckAlive(const char *operation);
    virtual void OnFinalRelease() {}
    void LogCall(const std::string &call);

private:
    const char *name_;
    LONG refs_ = 1;
    bool released_ = false;
};

struct State
{
    TestEngineSettings settings{};
    // The engine's own texts: handed out as borrowed pointers, and spoilt
    // when the library's right to read them ends.
    std::optional<std::string> pendingErrorText;
    std::optional<std::string> initializeErrorText;
    std::string infectionName;

    Verdict defaultVerdict;
    std::map<std::string, Verdict> verdicts;
    std::map<std::string, std::string> removeOnScan;

    std::vector<std::string> log;
    LONG objectsAlive = 0;
    LONG misuses = 0;
    std::vector<std::unique_ptr<CountedObject>> objects;
};

State &TheState();
void Log(const std::string &line);
std::string Hex(HRESULT hr);
// The calling thread's apartment: "STA", "MTA", "other" or "none".
const char *ApartmentName();
// Overwrites a borrowed text in place, keeping its length.
void Spoil(std::string &text);

IEngineKernel *CreateKernel();
IEngineScanner *CreateScanner();

} // namespace testengine
