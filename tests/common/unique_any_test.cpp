// The handle owner closes each handle it owns exactly once, and never one
// it gave away or that holds nothing; the scope guard runs once.
#include "common/scope_exit.h"
#include "common/unique_any.h"
#include "common/unique_handle.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

std::vector<int> g_closed;

void CloseFake(int handle)
{
    g_closed.push_back(handle);
}

using UniqueFake = UniqueAny<int, &CloseFake, -1>;

class UniqueAnyTest : public ::testing::Test
{
protected:
    void SetUp() override { g_closed.clear(); }
};

} // namespace

TEST_F(UniqueAnyTest, ClosesWhatItOwnsOnceAndNothingElse)
{
    {
        UniqueFake none;
        EXPECT_FALSE(none);
        EXPECT_EQ(none.Get(), -1);
        UniqueFake zero(0);   // 0 is a handle here: only -1 holds nothing
        EXPECT_TRUE(zero);
    }
    EXPECT_EQ(g_closed, std::vector<int>{0});
}

TEST_F(UniqueAnyTest, MovingHandsOverWithoutClosing)
{
    UniqueFake first(1);
    UniqueFake second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.Get(), 1);
    EXPECT_TRUE(g_closed.empty());

    UniqueFake third(3);
    third = std::move(second);   // 3 is closed, 1 moves on
    EXPECT_EQ(g_closed, std::vector<int>{3});
    EXPECT_EQ(third.Get(), 1);
}

TEST_F(UniqueAnyTest, ResetReleaseAndPut)
{
    UniqueFake held(1);
    held.Reset(2);
    EXPECT_EQ(g_closed, std::vector<int>{1});
    EXPECT_EQ(held.Release(), 2);
    EXPECT_FALSE(held);
    held.Reset();
    EXPECT_EQ(g_closed, std::vector<int>{1});

    held.Reset(4);
    int *slot = held.Put();   // an out parameter's slot, emptied first
    EXPECT_EQ(g_closed, (std::vector<int>{1, 4}));
    EXPECT_EQ(*slot, -1);
    *slot = 5;
    EXPECT_EQ(held.Get(), 5);
}

// The system's handles: INVALID_HANDLE_VALUE and null are the empty values
// of a file and of a kernel object, and a closed handle is gone.
TEST_F(UniqueAnyTest, SystemHandlesCloseForReal)
{
    EXPECT_FALSE(UniqueFile(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(UniqueHandle(nullptr));
    HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(raw, nullptr);
    {
        UniqueHandle event(raw);
        DWORD flags = 0;
        EXPECT_TRUE(GetHandleInformation(event.Get(), &flags));
    }
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(raw, &flags));
}

TEST(ScopeExitTest, RunsOnceWhenTheScopeEnds)
{
    int runs = 0;
    {
        ScopeExit count([&] { ++runs; });
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);
}
