// The files of a folder shared over a pool by the work each daemon has in
// hand, against the suite's main daemon reached through two counting
// relays (so that it stands for two daemons): a daemon that scans a large
// file gets none of the small files sent meanwhile, and files of mixed
// sizes on several sessions each keep their own verdict.
#include "tests/engines/clamd/started_engine.h"
#include "tests/stand-ins/clamd/stand_in_clamd.h"
#include "tests/support/scratch_dir.h"

#include <windows.h>
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using stand_in::kMarker;

// A relay to the main daemon that counts the streams it passes on.
class CountingRelay : public stand_in::StandInClamd
{
public:
    CountingRelay() : StandInClamd(stand_in::Behaviour::Relay) { RelayTo(MainDaemonPort()); }
};

using Files = std::vector<std::pair<std::string, bool>>;   // path, holds the marker

// A file of size bytes of varied content, the marker in its middle if marked.
std::pair<std::string, bool> AddFile(ScratchDir &dir, const std::string &name, size_t size,
                                     bool marked)
{
    std::string content(size, '\0');
    unsigned seed = 2166136261u + static_cast<unsigned>(size);
    for (char &c : content)
        c = static_cast<char>('a' + ((seed = seed * 16777619u + 1u) >> 24) % 26);
    if (marked)
        content.replace(size / 2, sizeof kMarker - 1, kMarker);
    return {dir.AddFile(name, FILE_ATTRIBUTE_NORMAL, content), marked};
}

// Scans the files in order through one engine on the settings; the files
// whose verdict differs from their mark, one a line.
std::string Mismatches(const std::string &settings, const Files &files)
{
    StartedEngine engine(settings);
    if (FAILED(engine.initialize))
        return "the engine did not start: " + std::to_string(engine.initialize) + " " + engine.error;
    std::string wrong;
    for (const auto &file : files)
    {
        std::string name;
        const HRESULT hr = engine.Scan(file.first, &name);
        const bool found = hr == ENGINE_E_INFECTED && name.find("Morl.Marker.Alpha") != std::string::npos;
        if (found != file.second || (hr != S_OK && hr != ENGINE_E_INFECTED))
            wrong += file.first + ": " + std::to_string(hr) + "\n";
    }
    return wrong;
}

TEST(ClamdEngineTestPoolBalance, DaemonThatScansALargeFileGetsNoneOfTheSmallOnesMeanwhile)
{
    WinsockUser winsock;
    ScratchDir dir;
    Files files{AddFile(dir, "a-large.bin", 40u * 1024 * 1024, true)};
    for (int i = 0; i < 30; ++i)
    {
        char name[16];
        std::snprintf(name, sizeof name, "b%02d.txt", i);
        files.push_back(AddFile(dir, name, 4096 + static_cast<size_t>(i), i % 7 == 3));
    }
    CountingRelay first, second;
    EXPECT_EQ(Mismatches(first.Address() + "," + second.Address(), files), "");
    // The large file goes first, on the first daemon; the small ones all
    // go ahead while it is scanned, so they all go to the second.
    EXPECT_EQ(first.Streams(), 1);
    EXPECT_EQ(second.Streams(), 30);
}

TEST(ClamdEngineTestPoolBalance, FilesOfMixedSizesOnSeveralSessionsKeepTheirOwnVerdicts)
{
    WinsockUser winsock;
    ScratchDir dir;
    Files files;
    for (int i = 0; i < 40; ++i)
    {
        char name[16];
        std::snprintf(name, sizeof name, "f%02d.bin", i);
        files.push_back(AddFile(dir, name, (1 + (i * 7) % 23) * 64 * 1024 + static_cast<size_t>(i),
                                i % 5 == 2));
    }
    CountingRelay first, second;
    const std::string pool = first.Address() + "," + second.Address();
    for (const std::string &settings : {pool, pool + ";connections=2", pool + ";ahead=3"})
        EXPECT_EQ(Mismatches(settings, files), "") << settings;
    EXPECT_GT(first.Streams(), 0);
    EXPECT_GT(second.Streams(), 0);
}

} // namespace
