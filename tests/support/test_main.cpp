// Test programs register the test engine as the engine's class, then run.
#include "tests/stand-ins/engine/test_engine.h"

#include <gtest/gtest.h>
#include <cstdio>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    HRESULT hr = TestEngine_Register();
    if (FAILED(hr))
    {
        std::fprintf(stderr, "cannot register the test engine: 0x%08lX\n",
                     static_cast<unsigned long>(hr));
        return 2;
    }
    return RUN_ALL_TESTS();
}
