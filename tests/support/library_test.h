// Base of the tests that drive morl.dll through its exports: each test
// loads the library afresh, starts from the engine's defaults, and ends by
// checking that no engine object is left alive and none was misused.
#pragma once

#include "tests/support/engine_log.h"
#include "host/morl_library.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <memory>

class LibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestEngine_Reset();
        morl_ = LoadMorl();
        ASSERT_NE(morl_, nullptr);
    }

    void TearDown() override
    {
        morl_.reset();
        EXPECT_EQ(TestEngine_ObjectsAlive(), 0) << "engine objects left alive";
        EXPECT_EQ(TestEngine_Misuses(), 0) << "engine objects used after release";
    }

    // The DLL under test: the one that MORL_TEST_LIBRARY names (another
    // compiler's build), else the one beside the test program.
    static std::string MorlPath()
    {
        const char *library = std::getenv("MORL_TEST_LIBRARY");
        return library && *library ? library : ProgramFolder() + "morl.dll";
    }
    static std::unique_ptr<MorlLibrary> LoadMorl()
    {
        std::string error;
        std::unique_ptr<MorlLibrary> morl = MorlLibrary::Load(MorlPath(), error);
        EXPECT_NE(morl, nullptr) << error;
        return morl;
    }

    const MorlLibrary &Morl() const { return *morl_; }
    int Scan(const std::string &dir) const { return morl_->ScanDirectory(dir.c_str()); }
    std::string Status() const { return morl_->StatusText(); }

    std::unique_ptr<MorlLibrary> morl_;
};

inline const char kVersionLine[] = "MORL 7.0.812, AVI: 263b";
