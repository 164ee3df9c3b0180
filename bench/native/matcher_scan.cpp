// The reference engine's matcher on its own, over the files of a folder
// (or one file) on one thread, in pieces of 256 KiB as the engine feeds
// it. Prints "NAME: SIGNATURE FOUND" for each file that holds one;
// --every-byte has the automaton walk every byte. --matching-time reads
// each file whole first and times only the matching, printing
// "matching: <ms> ms, <bytes> bytes"; --counts prints what the matching
// cost in the matcher's own counters: bytes the automaton walked and the
// tables' work. Built natively by bench-scan, and for
// Windows by the project's own toolchain, the engine's code as it ships.
#include "folder_files.h"
#include "engines/reference/pattern_matcher.h"
#include "engines/reference/signatures.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: matcher_scan SIGNATURES FOLDER|FILE... [--every-byte] "
                             "[--matching-time] [--counts]\n");
        return 2;
    }
    bool everyByte = false;
    bool matchingTime = false;
    bool counts = false;
    for (int a = 2; a < argc; ++a)
    {
        everyByte = everyByte || std::string(argv[a]) == "--every-byte";
        matchingTime = matchingTime || std::string(argv[a]) == "--matching-time";
        counts = counts || std::string(argv[a]) == "--counts";
    }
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
    PatternMatcher matcher(patterns, everyByte ? PatternMatcher::Walk::kEveryByte
                                               : PatternMatcher::Walk::kSkipping);
    const size_t kPiece = 256 * 1024;
    std::vector<uint8_t> piece(kPiece);
    std::vector<char> whole;
    std::chrono::steady_clock::duration matching{};
    uint64_t matchedBytes = 0;
    int infected = 0;
    uint64_t walked = 0, tableWork = 0;
    for (int a = 2; a < argc; ++a)
    {
        if (argv[a][0] == '-' && argv[a][1] == '-')
            continue;
        for (const std::string &path : FolderFiles(argv[a]))
        {
            PatternMatcher::Cursor cursor;
            int found = -1;
            if (matchingTime)
            {
                if (!ReadWhole(path, whole))
                {
                    std::fprintf(stderr, "matcher_scan: cannot read %s\n", path.c_str());
                    return 2;
                }
                const uint8_t *bytes = reinterpret_cast<const uint8_t *>(whole.data());
                auto started = std::chrono::steady_clock::now();
                for (size_t at = 0; found < 0 && at < whole.size(); at += kPiece)
                    found = matcher.Feed(cursor, bytes + at,
                                         whole.size() - at < kPiece ? whole.size() - at : kPiece);
                matching += std::chrono::steady_clock::now() - started;
                matchedBytes += whole.size();
            }
            else
            {
                FILE *file = std::fopen(path.c_str(), "rb");
                if (!file)
                {
                    std::fprintf(stderr, "matcher_scan: cannot read %s\n", path.c_str());
                    return 2;
                }
                size_t got;
                while (found < 0 && (got = std::fread(piece.data(), 1, piece.size(), file)) > 0)
                    found = matcher.Feed(cursor, piece.data(), got);
                std::fclose(file);
            }
            walked += cursor.walked;
            tableWork += cursor.tableWork;
            if (found >= 0)
            {
                ++infected;
                std::printf("%s: %s FOUND\n", BaseName(path).c_str(),
                            parsed.set.signatures[found].name.c_str());
            }
        }
    }
    if (matchingTime)
        std::printf("matching: %.3f ms, %" PRIu64 " bytes\n",
                    std::chrono::duration<double, std::milli>(matching).count(), matchedBytes);
    if (counts)
        std::printf("walked: %" PRIu64 " bytes, table work: %" PRIu64 " units\n", walked,
                    tableWork);
    return infected ? 1 : 0;
}
