// Another thread creates and removes files in the folder while it is
// walked: no file is checked twice, every file that stays is checked, and
// only files that were checked are reported.
#include "tests/support/library_test.h"

#include <atomic>
#include <cstdio>
#include <set>
#include <sstream>
#include <thread>

// A second thread keeps making and deleting "v" files while the test thread scans the same folder
// 20 times. 300 "s" files exist before that thread starts and are left alone, so each walk has a
// fixed set it must find. After a walk the engine's record of checked paths is compared with that
// set and with the lines of the status text.
class ChangeUnderWalkTest : public LibraryTest
{
};

TEST_F(ChangeUnderWalkTest, ChurnWhileWalking)
{
    constexpr int kStable = 300;
    constexpr int kWalks = 20;
    ScratchDir dir;
    std::set<std::string> stable;
    for (int i = 0; i < kStable; ++i)
        stable.insert(dir.AddFile("s" + std::to_string(i)));

    std::atomic<bool> stop{false};
    std::atomic<int> created{0};
    std::thread churner([&] {
        for (int i = 0; !stop; ++i)
        {
            std::string path = dir / ("v" + std::to_string(i));
            // CREATE_NEW fails if the name exists, so created counts only files newly made.
            HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE)
            {
                CloseHandle(file);
                ++created;
            }
            // Each file lives while the next 50 are made: long enough to be
            // listed, and often gone before its turn.
            if (i >= 50)
                DeleteFileA((dir / ("v" + std::to_string(i - 50))).c_str());
        }
    });
    // At 60 files the deletions, which begin at i = 50, are under way too, so the first walk
    // already meets both kinds of change.
    for (int waited = 0; created < 60 && waited < 5000; ++waited)
        Sleep(1);
    if (created < 60)
    {
        // FAIL() returns from the test, and destroying a std::thread that is still joinable ends
        // the process, so the join comes first.
        stop = true;
        churner.join();
        FAIL() << "the churning thread makes no files";
    }

    size_t churnChecked = 0;
    for (int walk = 0; walk < kWalks; ++walk)
    {
        SCOPED_TRACE("walk " + std::to_string(walk));
        TestEngine_Reset();
        TestEngine_SetVerdict(nullptr, ENGINE_E_INFECTED, "Churn", S_OK);
        EXPECT_EQ(Scan(dir.Path()), 1);

        std::vector<std::string> scanned = ScannedPaths();
        std::set<std::string> unique(scanned.begin(), scanned.end());
        EXPECT_EQ(unique.size(), scanned.size()) << "a file was checked twice";
        for (const std::string &path : stable)
            EXPECT_EQ(unique.count(path), 1u) << path;
        churnChecked += scanned.size() - stable.size();

        std::istringstream lines(Status());
        std::string line;
        // The first line of the status text names no file, so it is read and dropped before
        // counting.
        std::getline(lines, line);
        size_t reported = 0;
        for (; std::getline(lines, line); ++reported)
        {
            std::string name = line.substr(0, line.find("  ***Infects***  "));
            EXPECT_EQ(unique.count(dir / name), 1u) << "reported unchecked " << name;
        }
        // Every file has the infected verdict, so reports and checks must match in number.
        EXPECT_EQ(reported, scanned.size());
    }
    stop = true;
    churner.join();
    std::printf("[ figures  ] churn: %d files created and removed during %d walks of %d "
                "stable files; %zu of them checked in passing\n",
                created.load(), kWalks, kStable, churnChecked);
}
