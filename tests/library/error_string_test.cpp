// GetErrorString: how the status text reaches the host's buffer, for every
// size, and the text's life across loads.
#include "tests/support/library_test.h"

#include <vector>

namespace {

const unsigned kGuard = 16;
// Differs from both the default fill and zero, so stray padding or a terminator written outside
// the buffer shows up.
const char kGuardByte = '\x7E';

// A host buffer of size bytes with guard bytes before and after it.
class GuardedBuffer
{
public:
    // The fill isn't zero, so a zero found later was written by the call. The vector is sized from
    // the parameter, because bytes_ is initialized before size_.
    explicit GuardedBuffer(unsigned size, char fill = '\x55')
        : bytes_(kGuard + size + kGuard, kGuardByte), size_(size)
    {
        std::fill(bytes_.begin() + kGuard, bytes_.begin() + kGuard + size, fill);
    }
    // Valid even for size 0, when it points at the first guard byte behind the buffer.
    char *Data() { return bytes_.data() + kGuard; }
    unsigned Size() const { return size_; }
    std::string Contents() const { return std::string(bytes_.data() + kGuard, size_); }
    bool GuardsIntact() const
    {
        for (unsigned i = 0; i < kGuard; ++i)
            if (bytes_[i] != kGuardByte || bytes_[kGuard + size_ + i] != kGuardByte)
                return false;
        return true;
    }

private:
    std::vector<char> bytes_;
    unsigned size_;
};

} // namespace

class ErrorStringTest : public LibraryTest
{
};

TEST_F(ErrorStringTest, BeforeAnyScanTheTextIsEmpty)
{
    GuardedBuffer buf(32);
    EXPECT_EQ(Morl().GetErrorString(buf.Data(), buf.Size()), buf.Data());
    EXPECT_EQ(buf.Contents(), std::string(32, '\0'));
    EXPECT_TRUE(buf.GuardsIntact());
}

TEST_F(ErrorStringTest, CopiesCutsAndZeroFillsForEverySize)
{
    ScratchDir dir;
    ASSERT_EQ(Scan(dir.Path()), 0);
    const std::string text = kVersionLine;
    const unsigned n = static_cast<unsigned>(text.size());
    // With n the length of the text, n + 1 bytes hold it and its terminator, n bytes lose the last
    // character to the terminator, and n + 10 bytes end in ten zeros. One byte takes just the
    // terminator, and size 0 must leave memory untouched, which the guards check.
    struct
    {
        unsigned size;
        std::string expected;
    } cases[] = {
        {n + 1, text + '\0'},
        {n, text.substr(0, n - 1) + '\0'},
        {n + 10, text + std::string(10, '\0')},
        {1, std::string(1, '\0')},
        {0, ""},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE("size " + std::to_string(c.size));
        GuardedBuffer buf(c.size);
        EXPECT_EQ(Morl().GetErrorString(buf.Data(), buf.Size()), buf.Data());
        EXPECT_EQ(buf.Contents(), c.expected);
        EXPECT_TRUE(buf.GuardsIntact());
    }
    // A null buffer comes back as null whatever size is claimed, and the text can still be read
    // afterwards.
    EXPECT_EQ(Morl().GetErrorString(nullptr, 100), nullptr);
    EXPECT_EQ(Status(), text);
}

TEST_F(ErrorStringTest, ReadingDoesNotChangeTheText)
{
    ScratchDir dir;
    dir.AddFile("a");
    dir.AddFile("b");
    // Null in place of a file name makes the verdict apply to both files.
    TestEngine_SetVerdict(nullptr, ENGINE_E_INFECTED, "N", S_OK);
    ASSERT_EQ(Scan(dir.Path()), 1);
    std::string first = Status();
    EXPECT_EQ(first, std::string(kVersionLine) + "\na  ***Infects***  N\nb  ***Infects***  N");
    EXPECT_EQ(Status(), first);
}

TEST_F(ErrorStringTest, ShorterTextReplacesLongerOneWhole)
{
    ScratchDir dir;
    dir.AddFile("a");
    TestEngine_SetVerdict("a", ENGINE_E_INFECTED, std::string(300, 'L').c_str(), S_OK);
    ASSERT_EQ(Scan(dir.Path()), 1);
    // The second scan fails and leaves a 19-character text after one of more than 300. In a
    // 400-byte buffer the other 381 bytes must be zero, so any leftover "L" would fail the
    // comparison.
    ConfigureEngine([](TestEngineSettings &s) { s.pendingErrorText = "short"; });
    ASSERT_EQ(Scan(dir.Path()), -1);

    GuardedBuffer buf(400);
    Morl().GetErrorString(buf.Data(), buf.Size());
    EXPECT_EQ(buf.Contents(), "MORL Kernel1: short" + std::string(400 - 19, '\0'));
}

TEST_F(ErrorStringTest, UnloadingReleasesTheText)
{
    ScratchDir dir;
    ASSERT_EQ(Scan(dir.Path()), 0);
    ASSERT_EQ(Status(), kVersionLine);
    morl_.reset();
    // The module has to be really gone before the next load: loading a DLL that is still in the
    // process just raises its reference count and keeps its static data, old text included.
    ASSERT_EQ(GetModuleHandleA("morl.dll"), nullptr) << "still loaded";
    morl_ = LoadMorl();
    ASSERT_NE(morl_, nullptr);
    EXPECT_EQ(Status(), "");
}
