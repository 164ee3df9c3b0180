// The readers of texts that the system fills in a room of the caller's:
// whole however long, also when the text grows between two calls; and
// the cleaner that makes outside text one line of printable ASCII.
#include "common/printable.h"
#include "common/system_text.h"
#include "common/unique_handle.h"
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>

TEST(SystemTextTest, ReadsATextThatGrowsBetweenCalls)
{
    // A value longer than the first room, which another thread lengthens
    // at the first two calls: past the room that was asked for, too.
    std::wstring value(1000, L'x');
    int calls = 0;
    std::wstring text;
    ASSERT_TRUE(FillText(text, [&](wchar_t *room, DWORD size, DWORD &needed) {
        if (++calls <= 2)
            value += L'y';
        needed = static_cast<DWORD>(value.size() + 1);
        if (needed <= size)
            value.copy(room, value.size());
        return true;
    }));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(text, std::wstring(1000, L'x') + L"yy");

    // A text that never stops asking for more is given up, with a reason.
    std::wstring endless;
    EXPECT_FALSE(FillText(endless, [](wchar_t *, DWORD size, DWORD &needed) {
        needed = size + 1;
        return true;
    }));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// A module loaded from a folder far deeper than MAX_PATH has its whole
// path and its folder, never an empty text that would send a caller to
// the current folder.
TEST(SystemTextTest, ModulePathAtAnyDepth)
{
    ScratchDir dir;
    const std::wstring deep = dir.AddDeepFolder(5, 150);
    ASSERT_FALSE(deep.empty());
    const std::wstring beside = ModuleFolder(nullptr);
    ASSERT_FALSE(beside.empty());
    ASSERT_TRUE(CopyFileW((beside + L"morl.dll").c_str(), (deep + L"morl.dll").c_str(), FALSE));
    UniqueModule module(LoadLibraryW((deep + L"morl.dll").c_str()));
    ASSERT_TRUE(module);

    const std::wstring path = ModulePath(module.Get());
    const std::wstring last = std::wstring(150, L'e') + L"\\morl.dll";
    ASSERT_GT(path.size(), 3u * MAX_PATH);
    EXPECT_EQ(path.compare(path.size() - last.size(), last.size(), last), 0);
    EXPECT_EQ(ModuleFolder(module.Get()) + L"morl.dll", path);
}

TEST(SystemTextTest, VariablesSetEmptyOrUnset)
{
    const wchar_t name[] = L"MORL_SYSTEM_TEXT_TEST";
    std::wstring value = L"before";
    ASSERT_TRUE(SetEnvironmentVariableW(name, nullptr));
    EXPECT_FALSE(ReadVariable(name, value));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));

    ASSERT_TRUE(SetEnvironmentVariableW(name, L""));
    EXPECT_TRUE(ReadVariable(name, value));
    EXPECT_EQ(value, L"");

    const std::wstring longer(3 * MAX_PATH, L'v');
    ASSERT_TRUE(SetEnvironmentVariableW(name, longer.c_str()));
    EXPECT_TRUE(ReadVariable(name, value));
    EXPECT_EQ(value, longer);
    SetEnvironmentVariableW(name, nullptr);
}

TEST(PrintableTest, EveryCharacterOutsidePrintableAsciiShowsAsAQuestionMark)
{
    struct Case
    {
        std::string text;
        size_t most;
        std::string printable;
        std::string excerpt;
    };
    const Case cases[] = {
        {"plain text ~", 20, "plain text ~", "plain text ~"},
        {"a\tb\r\nc\x7F" "d", 20, "a?b??c?d", "a?b??c?d"},
        {"\xC3\xA9t\xE9", 20, "??t?", "??t?"},   // bytes above 0x7F, signed char
        {"abcdef", 3, "abc", "abc..."},
        {"abc", 3, "abc", "abc"},
        {"", 3, "", ""},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(PrintableAscii(c.text, c.most), c.printable) << c.text;
        EXPECT_EQ(PrintableExcerpt(c.text, c.most), c.excerpt) << c.text;
    }
    // Wide text: whatever lies past ASCII, also a character whose low byte
    // is printable (U+0141, U+FF1B).
    EXPECT_EQ(PrintableAscii(std::wstring(L"a\x0141" L"b\xFF1B" L"c\x00A0")), "a?b?c?");
}
