// The compiled form of a signature set: read back only when it was made
// from the very text in force and its tables are sound; whatever else lies
// beside the signature file, the engine's verdicts are the text's.
#include "engines/reference/compiled_set.h"
#include "engines/reference/signatures.h"
#include "tests/support/engine_dll.h"
#include "tests/support/scratch_dir.h"

#include <windows.h>
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <random>

namespace {

std::string RandomBytes(std::mt19937 &rng, size_t size)
{
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(rng());
    return bytes;
}

std::string Hex(const std::string &bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes)
        hex += {kDigits[c >> 4], kDigits[c & 15]};
    return hex;
}

// A signature file of count signatures, Morl.Set.0000 on, patterns of 12 to
// 40 random bytes (from seed); each pattern beside it.
struct SetText
{
    std::string text;
    std::vector<std::string> patterns;
};

SetText MakeSet(size_t count, unsigned seed)
{
    std::mt19937 rng(seed);
    SetText set{"MORL-SIGNATURES 3 c\n", {}};
    for (size_t i = 0; i < count; ++i)
    {
        set.patterns.push_back(RandomBytes(rng, 12 + rng() % 29));
        char name[32];
        std::snprintf(name, sizeof name, "Morl.Set.%04u", static_cast<unsigned>(i));
        set.text += std::string(name) + " " + Hex(set.patterns.back()) + "\n";
    }
    return set;
}

// The pattern found in a stream of random bytes with pattern planted.
int FindPlanted(const PatternMatcher &matcher, const std::string &pattern, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string data = RandomBytes(rng, 3000) + pattern + RandomBytes(rng, 3000);
    PatternMatcher::Cursor cursor;
    return matcher.Feed(cursor, reinterpret_cast<const uint8_t *>(data.data()), data.size());
}

// Fields of an image, found by their place in it: the fixed fields, then
// the nodes' table (its count, then the nodes of 16 bytes each).
constexpr size_t kImageFixed = 4 * 4 + 8 + 4 + 4 * 8 + 4 * 4;
constexpr size_t kFirstNode = kImageFixed + 8;
constexpr size_t kNodeSize = 16;

void PutInt(std::string &image, size_t at, int32_t value)
{
    std::memcpy(&image[at], &value, sizeof value);
}

int32_t GetInt(const std::string &image, size_t at)
{
    int32_t value;
    std::memcpy(&value, image.data() + at, sizeof value);
    return value;
}

} // namespace

TEST(CompiledSetTest, ASoundFormFindsWhatTheBuiltMatcherFinds)
{
    const SetText set = MakeSet(300, 1);
    const PatternMatcher built(set.patterns);
    std::unique_ptr<PatternMatcher> read =
        MatcherFromCompiledSet(CompiledSet(set.text, built.Image()), set.text, set.patterns);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Longest(), built.Longest());
    // The very tables, down to every byte an image holds.
    EXPECT_EQ(read->Image(), built.Image());
    for (size_t i = 0; i < set.patterns.size(); ++i)
        EXPECT_EQ(FindPlanted(*read, set.patterns[i], static_cast<unsigned>(i)),
                  FindPlanted(built, set.patterns[i], static_cast<unsigned>(i)));
    // A set too short for the filter, and an empty one.
    for (const std::vector<std::string> &patterns :
         {std::vector<std::string>{"abc", "abcdefghij"}, std::vector<std::string>{}})
    {
        const PatternMatcher small(patterns);
        EXPECT_TRUE(MatcherFromCompiledSet(CompiledSet("t", small.Image()), "t", patterns));
    }
}

// Anything but the form that this build made from this very text is
// refused, however it came to differ: cut short, grown, from another text,
// of another version, or tables whose numbers lead outside them, even
// with checksums that agree.
TEST(CompiledSetTest, RefusesFormsThatAreCutStaleForeignOrUnsound)
{
    const SetText set = MakeSet(300, 2);
    const std::string image = PatternMatcher(set.patterns).Image();
    const std::string form = CompiledSet(set.text, image);
    SetText stale = set;
    stale.text[stale.text.size() - 2] ^= 1;   // one digit of the last pattern
    const SetText other = MakeSet(300, 3);
    const int32_t nodeCount = GetInt(image, kImageFixed);
    // The image with one change, checksums made to agree.
    auto changed = [&](const std::function<void(std::string &)> &change) {
        std::string copy = image;
        change(copy);
        return CompiledSet(set.text, copy);
    };
    struct Case
    {
        const char *what;
        std::string form;
    };
    const Case cases[] = {
        {"empty", ""},
        {"the header cut", form.substr(0, 47)},
        {"the header alone", form.substr(0, 48)},
        {"one byte short", form.substr(0, form.size() - 1)},
        {"half", form.substr(0, form.size() / 2)},
        {"one byte more", form + '\0'},
        {"another mark", "X" + form.substr(1)},
        {"another version", form.substr(0, 8) + '\x02' + form.substr(9)},
        {"a flipped byte in the tables", [&] { std::string f = form; f[f.size() / 3] ^= 0x10; return f; }()},
        {"a flipped checksum", [&] { std::string f = form; f[24] ^= 1; return f; }()},
        {"from a stale text", CompiledSet(stale.text, image)},
        {"from another set", CompiledSet(other.text, PatternMatcher(other.patterns).Image())},
        {"another layout", changed([](std::string &i) { i[0] ^= 1; })},
        {"the image cut, resealed", CompiledSet(set.text, image.substr(0, image.size() - 1))},
        {"a failure link outside the trie",
         changed([&](std::string &i) { PutInt(i, kFirstNode + kNodeSize, nodeCount); })},
        {"a failure link to itself", changed([&](std::string &i) {
             PutInt(i, kFirstNode + 2 * kNodeSize, 2);
         })},
        {"a match of no pattern",
         changed([&](std::string &i) { PutInt(i, kFirstNode + 5 * kNodeSize + 4, 300); })},
        {"children past the trie's end", changed([&](std::string &i) {
             PutInt(i, kFirstNode + 8, nodeCount - 1);
         })},
        {"no dense row", changed([](std::string &i) { PutInt(i, 24, 0); })},
        {"a pattern the trie does not spell", changed([&](std::string &i) {
             // The edge bytes follow the nodes: the last node's byte changed.
             i[kFirstNode + nodeCount * kNodeSize + 8 + nodeCount - 1] ^= 0x55;
         })},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(MatcherFromCompiledSet(c.form, set.text, set.patterns)) << c.what;
    // The form itself is sound.
    EXPECT_TRUE(MatcherFromCompiledSet(form, set.text, set.patterns));
}

// Random bytes changed in the tables, checksums made to agree: whatever
// is accepted scans a stream to its end without reading outside its
// tables or looping.
TEST(CompiledSetTest, TablesWithAnyChangedByteNeverLeadOutside)
{
    const SetText set = MakeSet(200, 4);
    const std::string image = PatternMatcher(set.patterns).Image();
    std::mt19937 rng(5);
    const std::string data = RandomBytes(rng, 1 << 14) + set.patterns[0] + std::string(500, '\0');
    for (int trial = 0; trial < 300; ++trial)
    {
        std::string copy = image;
        copy[rng() % copy.size()] ^= static_cast<char>(1 + rng() % 255);
        std::unique_ptr<PatternMatcher> read =
            MatcherFromCompiledSet(CompiledSet(set.text, copy), set.text, set.patterns);
        if (!read)
            continue;
        PatternMatcher::Cursor cursor;
        read->Feed(cursor, reinterpret_cast<const uint8_t *>(data.data()), data.size());
    }
}

namespace {

// The engine's verdicts with the signature file of a scratch folder.
class EngineWithCompiledSet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        set_ = MakeSet(kMinCompiledSignatures, 6);
        signatures_ = dir_.AddFile("sigs.txt", FILE_ATTRIBUTE_NORMAL, set_.text);
        compiled_ = signatures_ + ".compiled";
        std::mt19937 rng(7);
        infected_ = dir_.AddFile("infected.bin", FILE_ATTRIBUTE_NORMAL,
                                 RandomBytes(rng, 5000) + set_.patterns[7] + RandomBytes(rng, 10));
        clean_ = dir_.AddFile("clean.bin", FILE_ATTRIBUTE_NORMAL, RandomBytes(rng, 5000));
    }

    // Starts an engine on the set and scans both files: what the text
    // says, whatever lay beside it.
    void ExpectTheTextsVerdicts(const char *what)
    {
        SCOPED_TRACE(what);
        SetEnvironmentVariableA("MORL_SIGNATURES", signatures_.c_str());
        ComPtr<IEngineKernel> kernel;
        HRESULT created = dll_.CreateKernel(kernel);
        SetEnvironmentVariableA("MORL_SIGNATURES", nullptr);
        ASSERT_EQ(created, S_OK);
        ASSERT_EQ(kernel->Initialize(0), S_OK);
        ComPtr<IEngineScanner> scanner;
        ASSERT_EQ(kernel->QueryInterface(IID_IEngineScanner, scanner.PutVoid()), S_OK);
        ASSERT_EQ(scanner->ScanFile(infected_.c_str(), 0), ENGINE_E_INFECTED);
        const char *name = nullptr;
        ASSERT_EQ(scanner->GetInfectionName(&name), S_OK);
        EXPECT_STREQ(name, "Morl.Set.0007");
        EXPECT_EQ(scanner->ScanFile(clean_.c_str(), 0), S_OK);
    }

    std::string CompiledOnDisk() const
    {
        std::string bytes;
        UniqueFile file(CreateFileA(compiled_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        LARGE_INTEGER size;
        if (!file || !GetFileSizeEx(file.Get(), &size))
            return bytes;
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        if (!bytes.empty() && !ReadFile(file.Get(), &bytes[0], static_cast<DWORD>(bytes.size()),
                                        &read, nullptr))
            bytes.clear();
        return bytes;
    }

    void PutCompiled(const std::string &bytes)
    {
        DeleteFileA(compiled_.c_str());
        ScratchDir::AddFileTo(dir_.Path(), "sigs.txt.compiled", FILE_ATTRIBUTE_NORMAL, bytes);
    }

    bool CompiledIsSound() const
    {
        return MatcherFromCompiledSet(CompiledOnDisk(), set_.text, set_.patterns) != nullptr;
    }

    EngineDll dll_{"refengine.dll"};
    ScratchDir dir_;
    SetText set_;
    std::string signatures_, compiled_, infected_, clean_;
};

} // namespace

// No form yet, then the one the first start-up wrote, then forms that are
// stale (the text's signature 7 changed since), foreign, cut or garbage:
// each start-up answers as the text does and leaves a sound form behind.
TEST_F(EngineWithCompiledSet, AnswersAsTheTextDoesWhateverLiesBesideIt)
{
    ExpectTheTextsVerdicts("no compiled form");
    EXPECT_TRUE(CompiledIsSound());
    ExpectTheTextsVerdicts("its own compiled form");

    // The set before its signature 7 changed: its text and its tables.
    SetText before = set_;
    const std::string hex = Hex(before.patterns[7]);
    before.patterns[7][3] ^= 0x5A;
    before.text.replace(before.text.find(hex), hex.size(), Hex(before.patterns[7]));
    const std::string beforeImage = PatternMatcher(before.patterns).Image();
    const std::string own = CompiledOnDisk();
    struct Case
    {
        const char *what;
        std::string form;
    };
    const Case cases[] = {
        {"a form of the text before signature 7 changed", CompiledSet(before.text, beforeImage)},
        {"the tables before signature 7 changed, under the text's checksum",
         CompiledSet(set_.text, beforeImage)},
        {"a form of another set", CompiledSet(MakeSet(1000, 8).text,
                                              PatternMatcher(MakeSet(1000, 8).patterns).Image())},
        {"a form cut short", own.substr(0, own.size() / 2)},
        {"garbage", std::string(4096, 'x')},
        {"an empty file", ""},
    };
    for (const Case &c : cases)
    {
        PutCompiled(c.form);
        ExpectTheTextsVerdicts(c.what);
        EXPECT_TRUE(CompiledIsSound()) << c.what;
    }
}

// Where the form cannot be written or read (here a folder holds its name),
// the matcher is built each time and scans go on.
TEST_F(EngineWithCompiledSet, ScansWhereTheFormCannotBeWritten)
{
    ASSERT_TRUE(CreateDirectoryA(compiled_.c_str(), nullptr));
    ExpectTheTextsVerdicts("a folder in the form's place");
    ExpectTheTextsVerdicts("again");
    EXPECT_EQ(GetFileAttributesA(compiled_.c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              DWORD(FILE_ATTRIBUTE_DIRECTORY));
    // No temporary file is left behind.
    WIN32_FIND_DATAA found;
    UniqueFind find(FindFirstFileA((dir_ / "*.tmp").c_str(), &found));
    EXPECT_FALSE(find);
}

// A small set keeps no compiled form: it builds faster than one is read.
TEST(CompiledSetTest, SmallSetsKeepNone)
{
    ScratchDir dir;
    const std::string signatures =
        dir.AddFile("few.txt", FILE_ATTRIBUTE_NORMAL, MakeSet(kMinCompiledSignatures - 1, 9).text);
    EngineDll dll("refengine.dll");
    SetEnvironmentVariableA("MORL_SIGNATURES", signatures.c_str());
    ComPtr<IEngineKernel> kernel;
    HRESULT created = dll.CreateKernel(kernel);
    SetEnvironmentVariableA("MORL_SIGNATURES", nullptr);
    ASSERT_EQ(created, S_OK);
    ASSERT_EQ(kernel->Initialize(0), S_OK);
    EXPECT_EQ(GetFileAttributesA((signatures + ".compiled").c_str()), INVALID_FILE_ATTRIBUTES);
}
