// The reference engine's matcher on its own, over the files of a folder
// (or one file) on one thread, in pieces of 256 KiB as the engine feeds
// it. Prints "NAME: SIGNATURE FOUND" for each file that holds one;
// --every-byte has the automaton walk every byte. --matching-time reads
// each file whole first and times only the matching, printing
// "matching: <ms> ms, <bytes> bytes"; --counts prints what the matching
// cost in the matcher's own counters: bytes the automaton walked and the
// tables' work. Built natively by bench-scan, and for Windows by the
// project's own toolchain, the engine's code as it ships.
#include "folder_files.h"
#include "engines/reference/pattern_matcher.h"
#include "engines/reference/signatures.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>

namespace {

const size_t kPiece = 256 * 1024;

// The matcher's own counters over every file.
struct Counts
{
    uint64_t walked = 0;
    uint64_t tableWork = 0;

    void Add(const PatternMatcher::Cursor &cursor)
    {
        walked += cursor.walked;
        tableWork += cursor.tableWork;
    }
};

struct Options
{
    bool everyByte = false;
    bool matchingTime = false;
    bool counts = false;
    std::vector<std::string> paths;   // folders or files
};

Options ReadOptions(int argc, char **argv)
{
    Options options;
    for (int a = 2; a < argc; ++a)
    {
        std::string arg = argv[a];
        if (arg == "--every-byte")
            options.everyByte = true;
        else if (arg == "--matching-time")
            options.matchingTime = true;
        else if (arg == "--counts")
            options.counts = true;
        else if (arg.compare(0, 2, "--") != 0)
            options.paths.push_back(arg);
    }
    return options;
}

// The whole file in memory, matched in pieces; the time spent matching
// and the bytes are added to the totals.
class TimedMatching
{
public:
    explicit TimedMatching(const PatternMatcher &matcher) : matcher_(matcher) {}

    bool Scan(const std::string &path, int &found, Counts &counts)
    {
        if (!ReadWhole(path, whole_))
            return false;
        PatternMatcher::Cursor cursor;
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(whole_.data());
        auto started = std::chrono::steady_clock::now();
        for (size_t at = 0; found < 0 && at < whole_.size(); at += kPiece)
            found = matcher_.Feed(cursor, bytes + at, std::min(whole_.size() - at, kPiece));
        matching_ += std::chrono::steady_clock::now() - started;
        bytes_ += whole_.size();
        counts.Add(cursor);
        return true;
    }

    void Print() const
    {
        std::printf("matching: %.3f ms, %" PRIu64 " bytes\n",
                    std::chrono::duration<double, std::milli>(matching_).count(), bytes_);
    }

private:
    const PatternMatcher &matcher_;
    std::vector<char> whole_;
    std::chrono::steady_clock::duration matching_{};
    uint64_t bytes_ = 0;
};

// The file read and matched a piece at a time, as the engine does.
bool ScanByPieces(const PatternMatcher &matcher, const std::string &path, int &found,
                  Counts &counts)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::vector<uint8_t> piece(kPiece);
    PatternMatcher::Cursor cursor;
    size_t got;
    while (found < 0 && (got = std::fread(piece.data(), 1, piece.size(), file)) > 0)
        found = matcher.Feed(cursor, piece.data(), got);
    std::fclose(file);
    counts.Add(cursor);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: matcher_scan SIGNATURES FOLDER|FILE... [--every-byte] "
                             "[--matching-time] [--counts]\n");
        return 2;
    }
    Options options = ReadOptions(argc, argv);
    SignatureParseResult parsed = ParseSignatures(ReadText(argv[1]));
    if (!parsed.ok)
    {
        std::fprintf(stderr, "matcher_scan: %s: line %u: %s\n", argv[1], parsed.line,
                     parsed.message.c_str());
        return 2;
    }
    std::vector<std::string> patterns;
    for (const Signature &signature : parsed.set.signatures)
        patterns.push_back(signature.pattern);
    PatternMatcher matcher(patterns, options.everyByte ? PatternMatcher::Walk::kEveryByte
                                                       : PatternMatcher::Walk::kSkipping);
    TimedMatching timed(matcher);
    Counts counts;
    int infected = 0;
    for (const std::string &folder : options.paths)
        for (const std::string &path : FolderFiles(folder))
        {
            int found = -1;
            if (!(options.matchingTime ? timed.Scan(path, found, counts)
                                       : ScanByPieces(matcher, path, found, counts)))
            {
                std::fprintf(stderr, "matcher_scan: cannot read %s\n", path.c_str());
                return 2;
            }
            if (found >= 0)
            {
                ++infected;
                std::printf("%s: %s FOUND\n", BaseName(path).c_str(),
                            parsed.set.signatures[found].name.c_str());
            }
        }
    if (options.matchingTime)
        timed.Print();
    if (options.counts)
        std::printf("walked: %" PRIu64 " bytes, table work: %" PRIu64 " units\n", counts.walked,
                    counts.tableWork);
    return infected ? 1 : 0;
}
