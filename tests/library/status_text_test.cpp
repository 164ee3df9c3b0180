// The status text on its own, and what a scan does when the text cannot
// grow: reached through the length limit, which stands in for both a full
// 32-bit length and memory that has run out.
#include "contract/exports.h"
#include "library/status_text.h"
#include "tests/support/engine_log.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

TEST(StatusTextTest, ReplaceAndAppend)
{
    StatusText text;
    EXPECT_EQ(text.Length(), 0u);
    EXPECT_STREQ(text.Bytes(), "");

    EXPECT_TRUE(text.Replace("a longer first text"));
    EXPECT_TRUE(text.Replace("short"));
    EXPECT_STREQ(text.Bytes(), "short");
    EXPECT_TRUE(text.Append(""));
    EXPECT_STREQ(text.Bytes(), "short");
    EXPECT_TRUE(text.Append("\nmore"));
    EXPECT_STREQ(text.Bytes(), "short\nmore");
    EXPECT_EQ(text.Length(), 10u);
    EXPECT_TRUE(text.Replace(""));
    EXPECT_EQ(text.Length(), 0u);
}

// Growth by doubling: 100,000 appends need only a few dozen allocations.
TEST(StatusTextTest, GrowsGeometrically)
{
    StatusText text;
    int growths = 0;
    size_t capacity = text.Capacity();
    for (int i = 0; i < 100000; ++i)
    {
        ASSERT_TRUE(text.Append("\nfile.exe  ***Infects***  Name"));
        if (text.Capacity() != capacity)
        {
            ++growths;
            capacity = text.Capacity();
        }
    }
    EXPECT_EQ(text.Length(), 100000u * 30);
    EXPECT_LE(growths, 24);
}

TEST(StatusTextTest, WritesThatPassTheLimitFailCleanly)
{
    StatusText text;
    text.SetLengthLimit(10);
    EXPECT_TRUE(text.Replace("12345"));
    EXPECT_FALSE(text.Append("123456"));
    EXPECT_STREQ(text.Bytes(), "12345");
    EXPECT_TRUE(text.Reserve(5));
    EXPECT_FALSE(text.Reserve(6));
    EXPECT_TRUE(text.Append("12345"));
    EXPECT_STREQ(text.Bytes(), "1234512345");
    // A first line that cannot be written leaves no stale text behind.
    EXPECT_FALSE(text.Replace("12345678901"));
    EXPECT_STREQ(text.Bytes(), "");
}

// Room made before the first write: the text still reads as empty, from
// memory that held other bytes before.
TEST(StatusTextTest, ReserveOnAnEmptyTextKeepsItTerminated)
{
    for (size_t count : {1u, 63u, 200u})
    {
        // Written through volatile, so that the stores before free stay.
        const size_t size = count + 1 < 64 ? 64 : count + 1;
        volatile char *used = static_cast<volatile char *>(std::malloc(size));
        ASSERT_NE(used, nullptr);
        for (size_t i = 0; i < size; ++i)
            used[i] = 'x';
        std::free(const_cast<char *>(used));
        StatusText text;
        ASSERT_TRUE(text.Reserve(count));
        EXPECT_EQ(text.Length(), 0u);
        EXPECT_EQ(text.Bytes()[0], '\0') << count;
    }
}

class FullStatusTextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestEngine_Reset();
        TheStatusText().Replace("");
    }
    void TearDown() override
    {
        TheStatusText().SetLengthLimit(StatusText::kMaxLength);
        EXPECT_EQ(TestEngine_ObjectsAlive(), 0);
    }
};

// A report line goes in whole or not at all, and an infection that was
// found and named still counts when its line cannot be written.
TEST_F(FullStatusTextTest, InfectionCountsEvenWhenItsLineDoesNotFit)
{
    const std::string version = "MORL 7.0.812, AVI: 263b";
    const std::string shortLine = "\nb  ***Infects***  N";
    TheStatusText().SetLengthLimit(version.size() + shortLine.size());
    ScratchDir dir;
    dir.AddFile("a");
    dir.AddFile("b");
    TestEngine_SetVerdict("a", ENGINE_E_INFECTED, "A.Name.Too.Long.To.Fit", S_OK);
    TestEngine_SetVerdict("b", ENGINE_E_INFECTED, "N", S_OK);

    EXPECT_EQ(ScanDirectory(dir.Path().c_str()), 1);
    EXPECT_EQ(ScannedPaths().size(), 2u);
    EXPECT_STREQ(TheStatusText().Bytes(), (version + shortLine).c_str());
}

TEST_F(FullStatusTextTest, FirstLineThatDoesNotFitLeavesTheTextEmpty)
{
    TheStatusText().Replace("an older call's text");
    TheStatusText().SetLengthLimit(5);
    ScratchDir dir;
    dir.AddFile("a");
    TestEngine_SetVerdict("a", ENGINE_E_INFECTED, "N", S_OK);

    EXPECT_EQ(ScanDirectory(dir.Path().c_str()), 1);
    EXPECT_STREQ(TheStatusText().Bytes(), "");
}
