// The reference engine's matcher on signatures and data made to defeat its
// block filter: signatures that share windows (zero runs, one long common
// prefix, one repeated byte or 8-byte block) over data made of such runs,
// each timed against the same matcher walking every byte. Built natively
// by bench-scan. Prints one line a shape:
//   shape NAME: SIGNATURES sigs, filtered F ms, every byte E ms, ratio R
// and with --memory COUNT LENGTH builds COUNT random signatures of LENGTH
// bytes and prints "memory: <MiB> MiB peak, built in <ms> ms".
#include "engines/reference/pattern_matcher.h"
#include "engines/reference/signatures.h"
#include "folder_files.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Each pass over 1 MiB of data takes four Feed calls of 256 KiB. kRepeats is odd, so the sorted
// element at kRepeats / 2, the third of five, is a true median.
constexpr size_t kDataSize = 1 << 20;
constexpr size_t kPiece = 256 * 1024;
constexpr int kRepeats = 5;

using Random = std::mt19937_64;

// With nonZero the bytes run from 1 to 255, so they can end a run of zeros but never lengthen it.
std::string RandomBytes(Random &random, size_t length, bool nonZero = false)
{
    std::string bytes(length, '\0');
    for (char &c : bytes)
        c = static_cast<char>(nonZero ? 1 + random() % 255 : random() % 256);
    return bytes;
}

struct Shape
{
    const char *name;
    std::vector<std::string> signatures;
    std::string data;
};

// Data of runs of `unit` repeated between `shortest` and `longest` bytes
// (cut to a whole unit), each followed by one to eight random bytes.
std::string Runs(Random &random, const std::string &unit, size_t shortest, size_t longest)
{
    std::string data;
    while (data.size() < kDataSize)
    {
        // Both bounds are included: 24 and 72 give 24 + (0 to 48), while 79 and 79 always give 79.
        // A run begins at the unit's first byte and may stop inside a unit: 13 bytes of an 8-byte
        // block are the block and its first five bytes.
        size_t length = shortest + random() % (longest - shortest + 1);
        for (size_t i = 0; i < length; ++i)
            data += unit[i % unit.size()];
        // The separator holds no zero byte, so neighbouring zero runs cannot merge into one longer
        // than the length drawn.
        data += RandomBytes(random, 1 + random() % 8, true);
    }
    // The last run or separator usually overshoots; cutting it gives every shape the same amount
    // of data.
    data.resize(kDataSize);
    return data;
}

std::vector<Shape> MakeShapes(size_t count, const std::vector<std::string> &real)
{
    // The fixed seed gives the same shapes on every run with the same arguments. All shapes draw
    // from this one generator in turn, so adding, moving or resizing one changes the bytes of
    // those after it.
    Random random(31);
    std::vector<Shape> shapes;
    if (!real.empty())
    {
        std::vector<std::string> some(real.begin(), real.begin() + std::min(count, real.size()));
        shapes.push_back({"real sigs, zero runs 24-72", some, Runs(random, std::string(1, '\0'), 24, 72)});
    }
    const std::string prefix = RandomBytes(random, 72);
    Shape shared{"shared 72-byte prefix", {}, {}};
    // The tails are 8 to 40 bytes long, so the signatures are 80 to 112 bytes and differ only
    // after byte 72.
    for (size_t i = 0; i < count; ++i)
        shared.signatures.push_back(prefix + RandomBytes(random, 8 + random() % 33));
    // The whole prefix comes back every 73 to 112 bytes, and only what follows it can tell a
    // signature from a near miss.
    while (shared.data.size() < kDataSize)
        shared.data += prefix + RandomBytes(random, 1 + random() % 40);
    shared.data.resize(kDataSize);
    shapes.push_back(shared);

    // No run of 79 zeros can hold the 100 that each signature starts with, so nothing matches and
    // both walks must go through all the data.
    Shape zeros{"100 zeros + 8, zero runs of 79", {}, {}};
    for (size_t i = 0; i < count; ++i)
        zeros.signatures.push_back(std::string(100, '\0') + RandomBytes(random, 8));
    zeros.data = Runs(random, std::string(1, '\0'), 79, 79);
    shapes.push_back(zeros);

    // The same signatures again, but runs of 100 zeros or more now satisfy the whole zero part and
    // leave the decision to the last eight bytes.
    Shape zeroRuns{"100 zeros + 8, zero runs 8-200", zeros.signatures,
                   Runs(random, std::string(1, '\0'), 8, 200)};
    shapes.push_back(zeroRuns);

    Shape byteRun{"run of one byte + own, such runs", {}, {}};
    // 16 to 115 times the letter, then 8 to 15 bytes of the signature's own.
    for (size_t i = 0; i < count; ++i)
        byteRun.signatures.push_back(std::string(16 + random() % 100, 'a') +
                                     RandomBytes(random, 8 + random() % 8));
    byteRun.data = Runs(random, "a", 8, 200);
    shapes.push_back(byteRun);

    const std::string block = RandomBytes(random, 8);
    Shape blockRun{"run of one block + own, such runs", {}, {}};
    for (size_t i = 0; i < count; ++i)
    {
        std::string run;
        // The count is drawn once, in the loop's initialiser: 2 to 13 blocks, or 16 to 104 bytes,
        // before the signature's own tail.
        for (size_t n = 2 + random() % 12; n > 0; --n)
            run += block;
        blockRun.signatures.push_back(run + RandomBytes(random, 8 + random() % 8));
    }
    blockRun.data = Runs(random, block, 8, 200);
    shapes.push_back(blockRun);
    return shapes;
}

// Times one pass, which ends at the first piece where Feed reports a signature; found stays -1
// when none does. The cursor is new for each pass and kept across its pieces, so a repeat starts
// from the same state.
double MatchMs(const PatternMatcher &matcher, const std::string &data, int &found)
{
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(data.data());
    auto started = std::chrono::steady_clock::now();
    PatternMatcher::Cursor cursor;
    found = -1;
    for (size_t at = 0; found < 0 && at < data.size(); at += kPiece)
        found = matcher.Feed(cursor, bytes + at, std::min(kPiece, data.size() - at));
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
        .count();
}

int RunShapes(size_t count, const std::vector<std::string> &real)
{
    for (const Shape &shape : MakeShapes(count, real))
    {
        // Both matchers are built before any timing, so the figures hold matching alone.
        PatternMatcher filtered(shape.signatures);
        PatternMatcher plain(shape.signatures, PatternMatcher::Walk::kEveryByte);
        std::vector<double> a, b, ratios;
        for (int r = 0; r < kRepeats; ++r)
        {
            int foundA, foundB;
            a.push_back(MatchMs(filtered, shape.data, foundA));
            b.push_back(MatchMs(plain, shape.data, foundB));
            // The two passes of a round run back to back, and their ratio is taken within the
            // round, so a slow spell tends to affect both sides.
            ratios.push_back(a.back() / b.back());
            // The times compare only if both walks give the same answer. A difference ends the run
            // with exit code 1 before the shape's line is printed.
            if (foundA != foundB)
            {
                std::fprintf(stderr, "matcher_shapes: %s: %d found, walking every byte %d\n",
                             shape.name, foundA, foundB);
                return 1;
            }
        }
        // Each list is sorted on its own, so the printed ratio is the median of the rounds' ratios
        // and need not equal the quotient of the two printed times.
        for (std::vector<double> *v : {&a, &b, &ratios})
            std::sort(v->begin(), v->end());
        std::printf("shape %s: %zu sigs, filtered %.2f ms, every byte %.2f ms, ratio %.3f\n",
                    shape.name, shape.signatures.size(), a[kRepeats / 2], b[kRepeats / 2],
                    ratios[kRepeats / 2]);
    }
    return 0;
}

int RunMemory(size_t count, size_t length)
{
    Random random(36);
    std::vector<std::string> signatures;
    for (size_t i = 0; i < count; ++i)
        signatures.push_back(RandomBytes(random, length));
    // ru_maxrss is a high-water mark, in KiB on Linux. Read after the signatures exist, it already
    // includes them, so the rise to the second reading is what building the matcher added to the
    // peak.
    rusage before;
    getrusage(RUSAGE_SELF, &before);
    auto started = std::chrono::steady_clock::now();
    PatternMatcher matcher(signatures);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    rusage after;
    getrusage(RUSAGE_SELF, &after);
    std::printf("memory: %.1f MiB peak, %.1f MiB before, built in %.0f ms\n",
                after.ru_maxrss / 1024.0, before.ru_maxrss / 1024.0, ms);
    return matcher.Longest() == length ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // This form is tested first because its four arguments would fail the count check below.
    if (argc == 4 && std::strcmp(argv[1], "--memory") == 0)
        return RunMemory(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10));
    if (argc < 2 || argc > 3)
    {
        std::fprintf(stderr, "usage: matcher_shapes COUNT [SIGNATURES] | --memory COUNT LENGTH\n");
        return 2;
    }
    // Stays empty without a signature file, and MakeShapes then leaves out the shape that needs
    // real signatures.
    std::vector<std::string> real;
    if (argc == 3)
    {
        SignatureParseResult parsed = ParseSignatures(ReadText(argv[2]));
        if (!parsed.ok)
        {
            std::fprintf(stderr, "matcher_shapes: %s: line %u: %s\n", argv[2], parsed.line,
                         parsed.message.c_str());
            return 2;
        }
        for (const Signature &signature : parsed.set.signatures)
            real.push_back(signature.pattern);
    }
    return RunShapes(std::strtoul(argv[1], nullptr, 10), real);
}
