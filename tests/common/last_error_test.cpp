// A Win32 failure always becomes a failure HRESULT, also when the failed
// call left no error code.
#include "common/last_error.h"

#include <gtest/gtest.h>

TEST(LastErrorTest, NoErrorCodeStillGivesAFailure)
{
    EXPECT_EQ(FailureFromWin32(0), E_FAIL);
    SetLastError(0);
    EXPECT_EQ(FailureFromLastError(), E_FAIL);
}

TEST(LastErrorTest, AnErrorCodeKeepsItsMeaning)
{
    EXPECT_EQ(FailureFromWin32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
    SetLastError(ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FailureFromLastError(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // A code that is already an HRESULT stays one.
    EXPECT_EQ(FailureFromWin32(static_cast<DWORD>(E_OUTOFMEMORY)), E_OUTOFMEMORY);
}
