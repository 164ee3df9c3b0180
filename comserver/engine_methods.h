// What the two engines' kernels and scanners answer alike: a step that
// may run out of memory, the text of a failed Initialize, the name of the
// last infection found.
#pragma once

#include <windows.h>
#include <new>
#include <string>
#include <utility>

// The result of step, or E_OUTOFMEMORY when it runs out of memory: no
// exception leaves a COM method or an export.
template <typename Step>
HRESULT ResultOrOutOfMemory(Step step) noexcept
{
    try
    {
        return step();
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
}

// Why Initialize failed, which GetErrorText gives for that failure's code.
class StartFailure
{
public:
    // Keeps the failure and its text; returns the failure.
    HRESULT Fail(HRESULT failure, std::string text)
    {
        failure_ = failure;
        text_ = std::move(text);
        return failure;
    }

    // GetErrorText for code: S_OK with the text when code is the kept
    // failure, S_FALSE for any other. Valid until the next Fail.
    HRESULT Text(HRESULT code, const char **text) const
    {
        if (!text)
            return E_POINTER;
        if (code == 0 || code != failure_ || text_.empty())
            return S_FALSE;
        *text = text_.c_str();
        return S_OK;
    }

private:
    HRESULT failure_ = S_OK;
    std::string text_;
};

// GetInfectionName: the name that the last ScanFile kept with its
// ENGINE_E_INFECTED, or S_FALSE when it kept none (kept is null).
inline HRESULT GiveInfectionName(const char *kept, const char **name)
{
    if (!name)
        return E_POINTER;
    if (!kept)
        return S_FALSE;
    *name = kept;
    return S_OK;
}
