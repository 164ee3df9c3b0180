// The clamd engine's objects driven as the library drives them, against
// the suite's main daemon (its port in the file that
// MORL_TEST_CLAMD_PORT_FILE names) and against clamd stand-ins
// (tests/stand-ins/clamd/) that answer wrongly, late or not at all: for
// what a folder walk cannot show, such as a pause longer than the
// daemon's idle limit or files in a set order. A wait is held to a
// generous bound of its limit, and what the stand-in saw is read once it
// has seen all it will, so that a slow machine fails none of them.
#include "engines/clamd/settings.h"
#include "engines/clamd/version_mapping.h"
#include "tests/engines/clamd/started_engine.h"
#include "tests/stand-ins/clamd/stand_in_clamd.h"
#include "tests/support/generous_bound.h"
#include "tests/support/scratch_dir.h"

#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

// The suite's main daemon ends sessions left idle for this long (its
// ReadTimeout: short for the test of an ended session, long enough that
// a stream of 100 MiB on two busy cores never stalls past it) and streams
// up to 101 MiB.
constexpr DWORD kDaemonIdleLimitMs = 5000;
constexpr LONGLONG kDaemonStreamLimit = 101ll * 1024 * 1024;

using stand_in::Behaviour;
using stand_in::kMarker;
using stand_in::StandInClamd;

// The test file, put together here so that no source holds it whole.
std::string TestFileContent()
{
    return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR") + "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

// How long a test polls for what the stand-in should see: a poll ends
// as soon as it sees it.
constexpr DWORD kPollMs = 30000;

// ", tried for 2.3 s" in text: the seconds, or -1.
double TriedFor(const std::string &text)
{
    const std::string mark = ", tried for ";
    size_t at = text.rfind(mark);
    if (at == std::string::npos)
        return -1;
    return std::atof(text.c_str() + at + mark.size());
}

// A raw session of the test's own, to see the daemon end idle sessions.
std::string IdleSessionEnd(unsigned short port, DWORD waitMs)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::string text;
    if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        send(s, "zIDSESSION", 11, 0) == 11)
    {
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&waitMs),
                   sizeof waitMs);
        char piece[256];
        int got;
        while ((got = recv(s, piece, sizeof piece, 0)) > 0)
            text.append(piece, static_cast<size_t>(got));
    }
    closesocket(s);
    return text;
}

class ClamdEngineTest : public ::testing::Test
{
protected:
    // The scratch folder's files in the order of its listing, which is
    // the order in which the engine sends files ahead.
    static std::vector<std::string> ListingOf(const ScratchDir &dir)
    {
        std::vector<std::string> order;
        WIN32_FIND_DATAA entry;
        HANDLE find = FindFirstFileA((dir.Path() + "\\*").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE)
            return order;
        do
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                order.push_back(dir / entry.cFileName);
        while (FindNextFileA(find, &entry));
        FindClose(find);
        return order;
    }
    std::vector<std::string> Listing() const { return ListingOf(dir_); }

    // Three clean files, in the order of the folder's listing.
    std::vector<std::string> ThreeCleanFiles()
    {
        for (const char *name : {"one.txt", "two.txt", "three.txt"})
            dir_.AddFile(name, FILE_ATTRIBUTE_NORMAL, "clean");
        return Listing();
    }

    // Gives a file the marker as its whole content.
    static bool Mark(const std::string &path)
    {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        BOOL ok = WriteFile(file, kMarker, sizeof kMarker - 1, &written, nullptr);
        CloseHandle(file);
        return ok && written == sizeof kMarker - 1;
    }

    WinsockUser winsock_;
    ScratchDir dir_;
};

} // namespace

TEST_F(ClamdEngineTest, SessionEndedByTheDaemonsIdleLimitIsOpenedAgain)
{
    StartedEngine engine(MainDaemon());
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    std::string clean = dir_.AddFile("clean.txt");
    std::string infected = dir_.AddFile("eicar.com", FILE_ATTRIBUTE_NORMAL, TestFileContent());
    EXPECT_EQ(engine.Scan(clean), S_OK);

    // The daemon ends a session of the test's own that stays idle as long
    // as the engine's: so it has ended the engine's too.
    std::string ended = IdleSessionEnd(MainDaemonPort(), GenerousBoundMs(kDaemonIdleLimitMs));
    ASSERT_EQ(ended, "COMMAND READ TIMED OUT\n");

    std::string name;
    EXPECT_EQ(engine.Scan(infected, &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "EICAR-Test-File.UNOFFICIAL");
    EXPECT_EQ(engine.Scan(clean), S_OK);
}

TEST_F(ClamdEngineTest, FilePastTheStreamLimitIsNotCheckedAndTheNextFileIs)
{
    // A marker in its first bytes, which a verdict on a part would find.
    std::string huge = dir_.AddFile("huge.bin", FILE_ATTRIBUTE_NORMAL, kMarker);
    {
        HANDLE file = CreateFileA(huge.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER size;
        size.QuadPart = kDaemonStreamLimit + 1024 * 1024;
        EXPECT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file));
        CloseHandle(file);
    }
    std::string marked = dir_.AddFile("marked.txt", FILE_ATTRIBUTE_NORMAL, kMarker);

    StartedEngine engine(MainDaemon());
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    std::string name;
    EXPECT_EQ(engine.Scan(huge, &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "MORL.NotChecked: the file is larger than the stream limit of clamd at " +
                        MainDaemon());
    EXPECT_EQ(engine.Scan(marked, &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "Morl.Marker.Alpha.UNOFFICIAL");

    StartedEngine asBefore(MainDaemon() + ";notchecked=clean");
    ASSERT_EQ(asBefore.initialize, S_OK) << asBefore.error;
    EXPECT_EQ(asBefore.Scan(huge), ENGINE_E_STREAM_TOO_LONG);
    EXPECT_EQ(asBefore.Scan(marked), ENGINE_E_INFECTED);
}

// A file past the daemon's stream limit that goes ahead of a file still
// being scanned ends the session before that file's verdict: the host's
// file is sent again without it, and once the daemon has refused one
// file, files at least as large are answered without being sent.
TEST_F(ClamdEngineTest, FilePastTheStreamLimitSentAheadCostsNoOtherFileItsVerdict)
{
    StandInClamd clamd(Behaviour::HeldVerdicts);
    // The marked file's verdict waits for the large file's command, however
    // slowly the engine sends it.
    clamd.HoldVerdictsFor(3000);
    StartedEngine engine(clamd.Address() + ";ahead=2");
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    std::vector<std::string> order = ThreeCleanFiles();
    ASSERT_EQ(order.size(), 3u);
    ASSERT_TRUE(Mark(order[0]));
    const std::string past(2 * stand_in::kStreamLimit, 'x');
    for (size_t i : {1, 2})
    {
        HANDLE file = CreateFileA(order[i].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                  nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, past.data(), static_cast<DWORD>(past.size() + i - 1),
                              &written, nullptr));
        CloseHandle(file);
    }

    std::string name;
    EXPECT_EQ(engine.Scan(order[0], &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "Alpha");
    const std::string tooLong =
        "MORL.NotChecked: the file is larger than the stream limit of clamd at " + clamd.Address();
    for (size_t i : {1, 2})
    {
        EXPECT_EQ(engine.Scan(order[i], &name), ENGINE_E_INFECTED);
        EXPECT_EQ(name, tooLong);
    }
    EXPECT_EQ(clamd.Connections(), 2) << "one refusal, one session more";
    EXPECT_EQ(clamd.Streams(), 2) << "the marked file twice, none past the limit whole";
}

// Sessions that the daemon ends under files sent ahead (for a stream past
// its size limit, or by a plain close), on the first session and on one
// opened since, at every number of sessions: every file gets its own
// verdict or none, never the verdict of a file sent later on a session
// opened again, whose commands are numbered afresh.
TEST_F(ClamdEngineTest, SessionEndedUnderFilesSentAheadCostsNoFileItsOwnVerdict)
{
    constexpr int kFiles = 30;
    const std::string past(2 * stand_in::kStreamLimit, 'x');
    // Two folders: the files, and the same with two past the size limit.
    dir_.AddDir("small");
    dir_.AddDir("mixed");
    for (int i = 0; i < kFiles; ++i)
    {
        const bool large = i == 4 || i == 17;
        const std::string name = "file" + std::to_string(100 + i) + ".txt";
        const std::string content = large        ? past
                                    : i % 3 == 0 ? "found:Own." + std::to_string(i)
                                                 : "clean " + std::to_string(i);
        ScratchDir::AddFileTo(dir_ / "mixed", name, FILE_ATTRIBUTE_NORMAL, content);
        if (!large)
            ScratchDir::AddFileTo(dir_ / "small", name, FILE_ATTRIBUTE_NORMAL, content);
    }
    // Each folder's files in the order of its listing, with what each must
    // get: its own name, clean, or (the large ones) not checked.
    auto walkOf = [](const std::string &folder) {
        std::vector<std::pair<std::string, std::string>> walk;
        WIN32_FIND_DATAA entry;
        HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE)
            return walk;
        do
        {
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            const std::string path = folder + "\\" + entry.cFileName;
            std::ifstream in(path, std::ios::binary);
            std::string head(6, '\0');
            in.read(&head[0], 6);
            std::string rest;
            std::getline(in, rest);
            walk.push_back({path, head == "found:" ? rest : head == "xxxxxx" ? "not checked" : "clean"});
        } while (FindNextFileA(find, &entry));
        FindClose(find);
        return walk;
    };
    const auto small = walkOf(dir_ / "small");
    const auto mixed = walkOf(dir_ / "mixed");
    ASSERT_EQ(small.size(), static_cast<size_t>(kFiles - 2));
    ASSERT_EQ(mixed.size(), static_cast<size_t>(kFiles));

    struct
    {
        const char *what;
        bool large;          // the large files go in the folder's walk
        int closeAt[2];      // streams whose connection closes
    } cases[] = {
        {"streams past the size limit", true, {0, 0}},
        {"closed on the first session", false, {2, 0}},
        {"closed on the first session and on one opened since", false, {3, 12}},
        {"both", true, {5, 20}},
    };
    for (const auto &c : cases)
        for (int connections : {1, 2, 4})
        {
            SCOPED_TRACE(::testing::Message() << c.what << ", connections=" << connections);
            StandInClamd clamd(Behaviour::HeldVerdicts);
            clamd.CloseAtStreams(c.closeAt[0], c.closeAt[1]);
            StartedEngine engine(clamd.Address() + ";ahead=16;connections=" +
                                 std::to_string(connections));
            ASSERT_EQ(engine.initialize, S_OK) << engine.error;
            int own = 0;
            for (const auto &[path, expected] : c.large ? mixed : small)
            {
                std::string name;
                HRESULT hr = engine.Scan(path, &name);
                const std::string got = hr == S_OK ? "clean"
                                        : hr != ENGINE_E_INFECTED ? "failed"
                                        : name.compare(0, 17, "MORL.NotChecked: ") == 0 ? "not checked"
                                                                                        : name;
                if (got == expected)
                    ++own;
                else
                    EXPECT_EQ(got, "not checked") << path << " got another file's verdict";
            }
            const int walked = c.large ? kFiles : kFiles - 2;
            std::printf("[ figures  ] %s, connections=%d: %d of %d files with their own verdicts, "
                        "%d sessions\n", c.what, connections, own, walked, clamd.Connections());
            EXPECT_GE(own, walked - 2) << "the files of an ended session are sent again";
        }
}

TEST_F(ClamdEngineTest, FileThatCannotBeOpenedIsNotCheckedOneThatIsGoneIsNotReported)
{
    StartedEngine engine(MainDaemon());
    StartedEngine asBefore(MainDaemon() + ";notchecked=clean");
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    ASSERT_EQ(asBefore.initialize, S_OK) << asBefore.error;
    std::string held = dir_.AddFile("held.txt", FILE_ATTRIBUTE_NORMAL, kMarker);
    HANDLE exclusive = CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    std::string name;
    EXPECT_EQ(engine.Scan(held, &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "MORL.NotChecked: cannot open the file (in use by another program)");
    EXPECT_EQ(asBefore.Scan(held), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    CloseHandle(exclusive);

    for (StartedEngine *e : {&engine, &asBefore})
    {
        EXPECT_EQ(e->Scan(dir_ / "missing.txt"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(e->Scan(dir_ / "gone\\missing.txt"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
        const char *none = nullptr;
        EXPECT_EQ(e->scanner->GetInfectionName(&none), S_FALSE);
        EXPECT_EQ(e->scanner->ScanFile(nullptr, 0), E_POINTER);
    }

    EXPECT_EQ(engine.Scan(held, &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "Morl.Marker.Alpha.UNOFFICIAL");

    // A file replaced by a folder after the listing is gone as a file.
    std::string replaced = dir_.AddFile("replaced.txt", FILE_ATTRIBUTE_NORMAL, kMarker);
    ASSERT_TRUE(DeleteFileA(replaced.c_str()));
    ASSERT_TRUE(CreateDirectoryA(replaced.c_str(), nullptr));
    for (StartedEngine *e : {&engine, &asBefore})
    {
        EXPECT_TRUE(FAILED(e->Scan(replaced)));
        const char *none = nullptr;
        EXPECT_EQ(e->scanner->GetInfectionName(&none), S_FALSE) << (none ? none : "");
    }
}

// The settings are read as wide text: a fullwidth semicolon, which the
// ANSI code page maps onto ';', is refused, and fail-closed stays on.
TEST_F(ClamdEngineTest, SettingsOutsidePrintableAsciiAreRefused)
{
    const std::string daemon = MainDaemon();
    const std::wstring wide = std::wstring(daemon.begin(), daemon.end()) + L"\xFF1B" L"notchecked=clean";
    SetEnvironmentVariableW(L"MORL_CLAMD", wide.c_str());
    EngineDll dll{"clamdengine.dll"};
    ComPtr<IEngineKernel> kernel;
    ASSERT_EQ(dll.CreateKernel(kernel), S_OK);
    HRESULT initialize = kernel->Initialize(0);
    SetEnvironmentVariableW(L"MORL_CLAMD", nullptr);
    EXPECT_EQ(initialize, ENGINE_E_BAD_SETTINGS);
    const char *text = nullptr;
    kernel->GetErrorText(initialize, &text);
    EXPECT_EQ(std::string(text ? text : ""),
              "bad clamd settings in MORL_CLAMD: character " + std::to_string(daemon.size() + 1) +
                  " (U+FF1B) is not printable ASCII");
}

TEST_F(ClamdEngineTest, StartUpFailsWithinItsLimitsWithTheKernelsText)
{
    StandInClamd silent(Behaviour::NeverAccept);
    StandInClamd web(Behaviour::WebServer);
    const DWORD byDefault = ClamdSettings{}.connectTimeoutMs;
    struct
    {
        std::string settings;
        std::string text;
        DWORD limitMs;   // the connect limits of the daemons tried, one after the other
    } cases[] = {
        {silent.Address() + ";connect=300",
         "cannot reach clamd at " + silent.Address() + " (no answer within 300 ms)", 300},
        {web.Address(), "cannot reach clamd at " + web.Address() +
                            " (unexpected reply 'HTTP/1.1 400 Bad Request?')", byDefault},
        {silent.Address() + "," + web.Address() + ";connect=200",
         "cannot reach clamd at " + silent.Address() + " (no answer within 200 ms), " +
             web.Address() + " (unexpected reply 'HTTP/1.1 400 Bad Request?')", 400},
        {"127.0.0.1:3310;reply=0",
         "bad clamd settings in MORL_CLAMD: reply must be a time in milliseconds from 1 to 3600000", 0},
        // Set, but empty: never the stored settings in its place.
        {"", "MORL_CLAMD is set but empty", 0},
    };
    for (const auto &c : cases)
    {
        DWORD start = GetTickCount();
        StartedEngine engine(c.settings);
        DWORD took = GetTickCount() - start;
        EXPECT_TRUE(FAILED(engine.initialize) && IsKernelFacility(engine.initialize)) << c.settings;
        EXPECT_EQ(engine.error, c.text);
        EXPECT_FALSE(engine.scanner) << c.settings;
        EXPECT_LT(took, GenerousBoundMs(c.limitMs)) << c.settings;
    }
}

TEST_F(ClamdEngineTest, DaemonThatFallsSilentUnderAFileCostsAtMostTwoReplyLimits)
{
    StandInClamd mute(Behaviour::SilentAfterVersion);
    StartedEngine engine(mute.Address() + ";reply=300");
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    std::string marked = dir_.AddFile("marked.txt", FILE_ATTRIBUTE_NORMAL, kMarker);
    DWORD start = GetTickCount();
    std::string name;
    EXPECT_EQ(engine.Scan(marked, &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "MORL.NotChecked: clamd at " + mute.Address() + " did not answer within 300 ms");
    DWORD took = GetTickCount() - start;
    EXPECT_GE(took, 500u);
    EXPECT_LT(took, GenerousBoundMs(2 * 300));
    EXPECT_EQ(mute.Connections(), 2) << "the file is sent again once, on a session opened afresh";
}

// A daemon that takes a file and never answers, and then gives no new
// session its version: the file waits its reply limit, then at most five
// connect limits for a daemon (no round over the list begun that could
// not end by then), and the message tells the time it really waited.
TEST_F(ClamdEngineTest, DaemonThatNeverAnswersKeepsTheDocumentedBound)
{
    std::string marked = dir_.AddFile("marked.txt", FILE_ATTRIBUTE_NORMAL, kMarker);
    struct
    {
        int daemons;
        DWORD connectMs;
        DWORD replyMs;
    } cases[] = {{1, 1000, 100}, {2, 700, 100}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.daemons << " daemons, connect=" << c.connectMs);
        StandInClamd first(Behaviour::Silent);
        StandInClamd second(Behaviour::Deaf);
        std::string settings = first.Address();
        if (c.daemons == 2)
            settings += "," + second.Address();
        StartedEngine engine(settings + ";ahead=0;connect=" + std::to_string(c.connectMs) +
                             ";reply=" + std::to_string(c.replyMs));
        ASSERT_EQ(engine.initialize, S_OK) << engine.error;
        DWORD start = GetTickCount();
        std::string name;
        EXPECT_EQ(engine.Scan(marked, &name), ENGINE_E_INFECTED);
        const DWORD took = GetTickCount() - start;
        // Two waits for a daemon, each five connect limits (or one round
        // over the list when that is longer), four reply limits, and a
        // second after each of two sends that fail.
        const DWORD wait = std::max<DWORD>(5 * c.connectMs, c.daemons * c.connectMs);
        const DWORD bound = 2 * wait + 4 * c.replyMs + 2000;
        EXPECT_LT(took, GenerousBoundMs(bound)) << name;
        EXPECT_GE(took, wait) << name;
        EXPECT_EQ(name.compare(0, 39, "MORL.NotChecked: cannot reach clamd at "), 0) << name;
        const double tried = TriedFor(name);
        EXPECT_GE(tried * 1000, wait - 100) << name;
        EXPECT_LE(tried * 1000, took + 100) << name << ": more than was waited";
        EXPECT_LE(tried * 1000, GenerousBoundMs(wait)) << name << ": longer than the wait";
    }
}

TEST_F(ClamdEngineTest, NextFilesGoAheadAndAFileChangedSinceIsSentAgain)
{
    StandInClamd clamd;
    StartedEngine engine(clamd.Address() + ";ahead=1");
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    // The scratch folder is new: its listing holds these three alone, in
    // an order of the file system's.
    std::vector<std::string> order = ThreeCleanFiles();
    ASSERT_EQ(order.size(), 3u);

    // The first file's check sends the second with it (and the third
    // too when the first's verdict is slow: once the second is answered,
    // its place is free).
    EXPECT_EQ(engine.Scan(order[0]), S_OK);
    EXPECT_GE(clamd.StreamsWithin(2, kPollMs), 2);

    // The second changes after it went: its early verdict is not used.
    ASSERT_TRUE(Mark(order[1]));
    std::string name;
    EXPECT_EQ(engine.Scan(order[1], &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "Alpha");
    EXPECT_EQ(clamd.StreamsWithin(4, kPollMs), 4) << "the second again, and the third ahead";

    // The third's verdict came early; nothing more is sent.
    EXPECT_EQ(engine.Scan(order[2]), S_OK);
    engine.Stop();
    EXPECT_EQ(clamd.StreamsOnceSessionsEnd(kPollMs), 4);
}

// While the daemon takes long over the host's file, the files ahead that
// it answers meanwhile make room for more, so that its other threads keep
// busy; what waits for the host stays bounded.
TEST_F(ClamdEngineTest, FilesAnsweredWhileTheHostsFileIsScannedMakeRoomForMore)
{
    struct Case
    {
        int files;
        const char *settings;
        int sentWithTheFirst;
    } cases[] = {
        {8, ";ahead=2", 8},             // beyond the read-ahead, to the folder's end
        {1100, ";ahead=128", 1 + 1024}, // no more than 1,024 files ahead in all
    };
    for (const Case &c : cases)
    {
        ScratchDir dir;
        for (int i = 0; i < c.files; ++i)
            dir.AddFile("file" + std::to_string(i) + ".txt", FILE_ATTRIBUTE_NORMAL, "clean");
        StandInClamd clamd(Behaviour::SlowFirst);
        clamd.HoldFirstVerdictUntil(c.sentWithTheFirst);
        StartedEngine engine(clamd.Address() + c.settings);
        ASSERT_EQ(engine.initialize, S_OK) << engine.error;
        std::vector<std::string> order = ListingOf(dir);
        ASSERT_EQ(order.size(), static_cast<size_t>(c.files));
        ASSERT_TRUE(Mark(order[5]));

        EXPECT_EQ(engine.Scan(order[0]), S_OK);
        EXPECT_EQ(clamd.Streams(), c.sentWithTheFirst) << c.settings;
        for (size_t i = 1; i < order.size(); ++i)
            ASSERT_EQ(engine.Scan(order[i]), i == 5 ? ENGINE_E_INFECTED : S_OK) << i;
        engine.Stop();
        EXPECT_EQ(clamd.StreamsOnceSessionsEnd(kPollMs), c.files) << "each sent once";
        EXPECT_EQ(clamd.Connections(), 1);
    }
}

// The host asks for a file by its short name when its name cannot reach
// it: the files that follow go ahead all the same.
TEST_F(ClamdEngineTest, FilesAskedForByTheirShortNamesGoAhead)
{
    StandInClamd clamd;
    StartedEngine engine(clamd.Address() + ";ahead=2");
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    for (const char *name : {"first of three long names.txt", "second of three long names.txt",
                             "third of three long names.txt"})
        dir_.AddFile(name, FILE_ATTRIBUTE_NORMAL, "clean");
    std::vector<std::string> order = Listing();
    ASSERT_EQ(order.size(), 3u);
    ASSERT_TRUE(Mark(order[2]));
    std::vector<std::string> shortPaths;
    for (const std::string &path : order)
    {
        char room[MAX_PATH];
        DWORD length = GetShortPathNameA(path.c_str(), room, sizeof room);
        ASSERT_TRUE(length > 0 && length < sizeof room);
        shortPaths.push_back(room);
        ASSERT_NE(shortPaths.back(), path);
    }

    EXPECT_EQ(engine.Scan(shortPaths[0]), S_OK);
    EXPECT_EQ(clamd.StreamsWithin(3, kPollMs), 3) << "the second and third go ahead";
    EXPECT_EQ(engine.Scan(shortPaths[1]), S_OK);
    std::string name;
    EXPECT_EQ(engine.Scan(shortPaths[2], &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "Alpha");
    engine.Stop();
    EXPECT_EQ(clamd.StreamsOnceSessionsEnd(kPollMs), 3) << "each sent once";
}

TEST_F(ClamdEngineTest, FilesAskedOutOfTheListingsOrderEachGetTheirOwnVerdict)
{
    StandInClamd clamd;
    StartedEngine engine(clamd.Address() + ";ahead=1");
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    std::vector<std::string> order = ThreeCleanFiles();
    ASSERT_EQ(order.size(), 3u);
    // The file that goes ahead of the first is the infected one.
    ASSERT_TRUE(Mark(order[1]));

    EXPECT_EQ(engine.Scan(order[0]), S_OK);
    // Its FOUND is still owed when the host asks about another file.
    EXPECT_EQ(engine.Scan(order[2]), S_OK);
    std::string name;
    EXPECT_EQ(engine.Scan(order[1], &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "Alpha");
    EXPECT_EQ(engine.Scan(order[0]), S_OK);
    EXPECT_EQ(engine.Scan(order[1]), ENGINE_E_INFECTED);
}

TEST_F(ClamdEngineTest, DaemonThatMisbehavesGivesFilesNotCheckedWithTheReason)
{
    std::string marked = dir_.AddFile("marked.txt", FILE_ATTRIBUTE_NORMAL, kMarker);
    std::string other = dir_.AddFile("other.txt", FILE_ATTRIBUTE_NORMAL, kMarker);
    // Each connection attempt may take 400 ms, and a file waits five of
    // them for a daemon that does not answer.
    const char kLimits[] = ";connect=400;reply=300;ahead=0";
    struct
    {
        Behaviour behaviour;
        std::string reason;   // after the daemon's address
        HRESULT asBefore;     // with notchecked=clean
        bool unreachable;     // no session can be opened any more
    } cases[] = {
        {Behaviour::AnswerError, " could not scan the file: " + std::string(stand_in::kDaemonError),
         ENGINE_E_CLAMD_ERROR, false},
        // A dropped connection reaches the engine as a reset or as a close.
        {Behaviour::Close, " (connection lost), tried for 2 s", ENGINE_E_NO_DAEMON, true},
        {Behaviour::Silent, " (no answer within 400 ms), tried for 2 s", ENGINE_E_NO_DAEMON,
         true},
    };
    for (const auto &c : cases)
    {
        for (bool report : {true, false})
        {
            SCOPED_TRACE(::testing::Message() << "behaviour " << static_cast<int>(c.behaviour)
                                              << (report ? ", reported" : ", notchecked=clean"));
            StandInClamd clamd;
            StartedEngine engine(clamd.Address() + kLimits + (report ? "" : ";notchecked=clean"));
            ASSERT_EQ(engine.initialize, S_OK) << engine.error;
            std::string name;
            EXPECT_EQ(engine.Scan(marked, &name), ENGINE_E_INFECTED);
            EXPECT_EQ(name, "Alpha");

            clamd.Become(c.behaviour);
            const std::string expected = std::string("MORL.NotChecked: ") +
                                         (c.unreachable ? "cannot reach clamd at " : "clamd at ") +
                                         clamd.Address() + c.reason;
            DWORD start = GetTickCount();
            name.clear();
            HRESULT hr = engine.Scan(marked, &name);
            DWORD first = GetTickCount() - start;
            if (report)
            {
                EXPECT_EQ(hr, ENGINE_E_INFECTED);
                for (const char *dropped : {"(connection reset)", "(connection closed)"})
                    if (size_t at = name.find(dropped); at != std::string::npos)
                        name.replace(at, strlen(dropped), "(connection lost)");
                // The time really waited: the wait of 2 s, more on a busy machine.
                const double tried = TriedFor(name);
                if (tried >= 2.0 && tried * 1000 <= GenerousBoundMs(2000))
                    name.replace(name.rfind(", tried for "), std::string::npos, ", tried for 2 s");
                EXPECT_EQ(name, expected);
            }
            else
            {
                EXPECT_EQ(hr, c.asBefore);
                const char *none = nullptr;
                EXPECT_EQ(engine.scanner->GetInfectionName(&none), S_FALSE);
            }
            EXPECT_LT(first, GenerousBoundMs(2000 + 2 * 300));

            // Once a file was given up, the next tries each daemon once.
            const int connections = clamd.Connections();
            start = GetTickCount();
            engine.Scan(other, &name);
            DWORD second = GetTickCount() - start;
            if (c.unreachable)
            {
                EXPECT_GE(first, 2000u) << "the first file waits for a daemon";
                EXPECT_LE(clamd.Connections() - connections, 1) << "the next file does not wait again";
                EXPECT_LT(second, GenerousBoundMs(400));
            }

            // The daemon answers again: so does the engine.
            clamd.Become(Behaviour::Answer);
            EXPECT_EQ(engine.Scan(other, &name), ENGINE_E_INFECTED);
            EXPECT_EQ(name, "Alpha");
        }
    }
}

namespace {

// What the engine must make of a file.
enum class Outcome
{
    Clean,
    Infected,    // with the case's name
    NoVerdict,   // a failure, or the not-checked form; never a verdict
};

const char *Describe(Outcome outcome)
{
    return outcome == Outcome::Clean ? "clean" : outcome == Outcome::Infected ? "infected" : "no verdict";
}

// The outcome that ScanFile's result and name show.
Outcome Judge(HRESULT hr, const std::string &name)
{
    if (hr == S_OK)
        return Outcome::Clean;
    if (hr == ENGINE_E_INFECTED && name.compare(0, 17, "MORL.NotChecked: ") != 0)
        return Outcome::Infected;
    return Outcome::NoVerdict;
}

// Private memory committed in the process: what its heaps hold.
size_t PrivateBytes()
{
    size_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char *at = nullptr;
         VirtualQuery(at, &region, sizeof region) == sizeof region && region.RegionSize > 0;
         at = static_cast<const char *>(region.BaseAddress) + region.RegionSize)
    {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
        if (static_cast<const char *>(region.BaseAddress) + region.RegionSize < at)
            break;
    }
    return total;
}

} // namespace

// Each way of misbehaving ends as a verdict that is the file's own, or
// as none, within the limits: at most two sessions a file, each within
// the connect limit to open and the reply limit for the file.
TEST_F(ClamdEngineTest, DaemonThatMisbehavesGetsNoTrustAndNoWaitPastTheLimits)
{
    const std::string limits = ";connect=1000;reply=2000";
    const DWORD connectMs = 1000;
    const DWORD replyMs = 2000;
    struct FileCheck
    {
        const char *file;
        Outcome outcome;
        std::string name;
    };
    struct
    {
        const char *what;
        Behaviour behaviour;
        std::string startUpFault;   // start-up fails so, after "cannot reach clamd at <address> "
        std::vector<FileCheck> files;
        int connections;   // -1: any
    } cases[] = {
        {"well behaved", Behaviour::Answer, "",
         {{"clean.txt", Outcome::Clean, ""}, {"marked.txt", Outcome::Infected, "Alpha"}}, 1},
        {"stray replies every second", Behaviour::StrayReplyEverySecond, "",
         {{"clean.txt", Outcome::NoVerdict, ""}, {"marked.txt", Outcome::NoVerdict, ""}}, -1},
        {"verdict trickled", Behaviour::TrickledVerdict, "",
         {{"clean.txt", Outcome::NoVerdict, ""}, {"marked.txt", Outcome::NoVerdict, ""}}, -1},
        {"version trickled", Behaviour::TrickledVersion, "(no answer within 1000 ms)", {}, 1},
        {"second reply of 60,000 bytes", Behaviour::SecondReply, "",
         {{"clean.txt", Outcome::Clean, ""}, {"marked.txt", Outcome::Infected, "Alpha"}}, 2},
        {"verdicts under the previous id", Behaviour::PreviousId, "",
         {{"clean.txt", Outcome::NoVerdict, ""}, {"marked.txt", Outcome::NoVerdict, ""}}, 4},
        {"OK first, then the verdict", Behaviour::CleanFirst, "",
         {{"clean.txt", Outcome::NoVerdict, ""}, {"marked.txt", Outcome::NoVerdict, ""}}, 4},
        {"verdict on a stream cut short", Behaviour::VerdictOnAPartStream, "",
         {{"big\\huge.bin", Outcome::NoVerdict, ""}}, 2},
        {"control characters and the separator in a name", Behaviour::DirtyName, "",
         {{"clean.txt", Outcome::Clean, ""}, {"marked.txt", Outcome::Infected, stand_in::kDirtyNameCleaned}}, 1},
        {"garbage for a version", Behaviour::GarbageVersion, "(unexpected reply '1: ClamAV garbage')", {}, 1},
    };
    // The folder of small files holds two, sent ahead of each other; the
    // large one, with a marker in its first bytes, is in a folder of its own.
    dir_.AddFile("clean.txt", FILE_ATTRIBUTE_NORMAL, "clean");
    dir_.AddFile("marked.txt", FILE_ATTRIBUTE_NORMAL, kMarker);
    std::vector<std::string> order;
    for (const std::string &path : Listing())
        order.push_back(path.substr(path.find_last_of('\\') + 1));
    dir_.AddDir("big");
    std::string huge = ScratchDir::AddFileTo(dir_ / "big", "huge.bin", FILE_ATTRIBUTE_NORMAL, kMarker);
    {
        HANDLE file = CreateFileA(huge.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER size;
        size.QuadPart = 50ll * 1024 * 1024;
        EXPECT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file));
        CloseHandle(file);
    }

    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        StandInClamd clamd(c.behaviour);
        DWORD start = GetTickCount();
        StartedEngine engine(clamd.Address() + limits);
        DWORD startUp = GetTickCount() - start;
        EXPECT_LT(startUp, GenerousBoundMs(connectMs)) << "start-up within the connect limit";
        if (!c.startUpFault.empty())
        {
            EXPECT_EQ(engine.error, "cannot reach clamd at " + clamd.Address() + " " + c.startUpFault);
            EXPECT_FALSE(engine.scanner);
            continue;
        }
        ASSERT_EQ(engine.initialize, S_OK) << engine.error;
        // Small files in the order of their listing, in which they go ahead.
        std::vector<FileCheck> files = c.files;
        if (files.size() == 2 && order.size() == 2 && order[0] != files[0].file)
            std::swap(files[0], files[1]);
        start = GetTickCount();
        for (const FileCheck &check : files)
        {
            std::string name;
            HRESULT hr = engine.Scan(dir_ / check.file, &name);
            Outcome outcome = Judge(hr, name);
            EXPECT_EQ(Describe(outcome), std::string(Describe(check.outcome)))
                << check.file << ": 0x" << std::hex << hr << " " << name;
            if (check.outcome == Outcome::Infected)
            {
                EXPECT_EQ(name, check.name) << check.file;
            }
        }
        DWORD took = GetTickCount() - start;
        const DWORD limit = static_cast<DWORD>(files.size()) * 2 * (connectMs + replyMs);
        EXPECT_LT(took, GenerousBoundMs(limit)) << "the files took " << took << " ms";
        if (c.connections >= 0)
        {
            EXPECT_EQ(clamd.Connections(), c.connections);
        }
    }
}

// A daemon that sends a second, long reply to every command costs the
// engine no more memory than one that does not, over 20,000 files.
TEST_F(ClamdEngineTest, MemoryStaysFlatWhateverTheDaemonSends)
{
    std::string file = dir_.AddFile("clean.txt", FILE_ATTRIBUTE_NORMAL, "clean");
    constexpr int kWarmUp = 1000;
    constexpr int kFiles = 20000;
    long long growth[2] = {};
    const Behaviour daemons[] = {Behaviour::Answer, Behaviour::SecondReply};
    for (int d = 0; d < 2; ++d)
    {
        StandInClamd clamd(daemons[d], true);
        StartedEngine engine(clamd.Address());
        ASSERT_EQ(engine.initialize, S_OK) << engine.error;
        int wrong = 0;
        size_t before = 0;
        DWORD start = GetTickCount();
        for (int i = 0; i < kFiles; ++i)
        {
            if (i == kWarmUp)
                before = PrivateBytes();
            if (engine.Scan(file) != S_OK)
                ++wrong;
        }
        growth[d] = static_cast<long long>(PrivateBytes()) - static_cast<long long>(before);
        std::printf("[ figures  ] %s daemon: %d files in %lu ms, %d sessions, private bytes grew %lld KiB\n",
                    d == 0 ? "well-behaved" : "second-reply", kFiles,
                    static_cast<unsigned long>(GetTickCount() - start), clamd.Connections(),
                    growth[d] / 1024);
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_LT(growth[1], growth[0] + 4 * 1024 * 1024);
}

// A verdict followed by a long second reply under its number counts
// however late it comes: during the wait for it or between two of the
// engine's looks at the session. Only the second reply is held against
// the daemon: it ends the session, and the next file goes on a new one.
TEST_F(ClamdEngineTest, VerdictCountsWhenASecondReplyComesBehindIt)
{
    std::string file = dir_.AddFile("clean.txt", FILE_ATTRIBUTE_NORMAL, "clean");
    StandInClamd clamd(Behaviour::SecondReply, true);
    StartedEngine engine(clamd.Address());
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    constexpr int kFilesPerDelay = 40;
    int scans = 0;
    for (int delayMs = 0; delayMs <= 10; ++delayMs)
    {
        clamd.SetVerdictDelay(delayMs);
        int wrong = 0;
        for (int i = 0; i < kFilesPerDelay; ++i, ++scans)
            if (engine.Scan(file) != S_OK)
                ++wrong;
        EXPECT_EQ(wrong, 0) << "verdicts " << delayMs << " ms after their streams";
    }
    EXPECT_EQ(clamd.Connections(), scans);
}

// A file rewritten in place after it went ahead, with its size and time
// of last write put back as they were, is sent again: its time of last
// change moved.
TEST_F(ClamdEngineTest, FileRewrittenWithItsSizeAndWriteTimeKeptIsSentAgain)
{
    StartedEngine engine(MainDaemon() + ";ahead=1");
    ASSERT_EQ(engine.initialize, S_OK) << engine.error;
    const std::string harmless(sizeof kMarker - 1, 'c');
    dir_.AddFile("one.txt", FILE_ATTRIBUTE_NORMAL, harmless);
    dir_.AddFile("two.txt", FILE_ATTRIBUTE_NORMAL, harmless);
    std::vector<std::string> order = Listing();
    ASSERT_EQ(order.size(), 2u);

    EXPECT_EQ(engine.Scan(order[0]), S_OK);   // sends the second ahead
    Sleep(200);                                 // its early verdict comes in meanwhile

    HANDLE file = CreateFileA(order[1].c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME written;
    FILE_BASIC_INFO before = {}, after = {};
    DWORD count = 0;
    EXPECT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
    EXPECT_TRUE(GetFileInformationByHandleEx(file, FileBasicInfo, &before, sizeof before));
    EXPECT_TRUE(WriteFile(file, kMarker, sizeof kMarker - 1, &count, nullptr));
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    EXPECT_TRUE(GetFileInformationByHandleEx(file, FileBasicInfo, &after, sizeof after));
    CloseHandle(file);
    ASSERT_EQ(after.LastWriteTime.QuadPart, before.LastWriteTime.QuadPart);
    ASSERT_NE(after.ChangeTime.QuadPart, before.ChangeTime.QuadPart);

    std::string name;
    EXPECT_EQ(engine.Scan(order[1], &name), ENGINE_E_INFECTED);
    EXPECT_EQ(name, "Morl.Marker.Alpha.UNOFFICIAL");
}

// Files sent ahead over several sessions with the daemon get the verdicts
// that files sent one by one get, each answered in the host's order.
TEST_F(ClamdEngineTest, FilesInFlightOnSeveralSessionsGetTheVerdictsOfFilesSentOneByOne)
{
    for (int i = 0; i < 24; ++i)
    {
        std::string content = i % 5 == 1 ? std::string(kMarker) + " in file " + std::to_string(i)
                              : i % 7 == 3 ? TestFileContent()
                                           : "clean file " + std::to_string(i);
        dir_.AddFile("file" + std::to_string(i) + ".txt", FILE_ATTRIBUTE_NORMAL, content);
    }
    std::vector<std::string> order = Listing();
    ASSERT_EQ(order.size(), 24u);

    StartedEngine oneByOne(MainDaemon() + ";ahead=0");
    ASSERT_EQ(oneByOne.initialize, S_OK) << oneByOne.error;
    std::vector<std::string> expected;
    for (const std::string &path : order)
    {
        std::string name = "(clean)";
        HRESULT hr = oneByOne.Scan(path, &name);
        expected.push_back(hr == S_OK || hr == ENGINE_E_INFECTED ? name : "failed");
    }
    EXPECT_EQ(std::count(expected.begin(), expected.end(), "Morl.Marker.Alpha.UNOFFICIAL"), 5);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), "EICAR-Test-File.UNOFFICIAL"), 3);

    StandInClamd relay(Behaviour::Relay);
    relay.RelayTo(MainDaemonPort());
    StartedEngine spread(relay.Address() + ";ahead=12;connections=3");
    ASSERT_EQ(spread.initialize, S_OK) << spread.error;
    std::vector<std::string> verdicts;
    for (const std::string &path : order)
    {
        std::string name = "(clean)";
        HRESULT hr = spread.Scan(path, &name);
        verdicts.push_back(hr == S_OK || hr == ENGINE_E_INFECTED ? name : "failed");
    }
    EXPECT_EQ(verdicts, expected);
    EXPECT_EQ(relay.StreamingConnections(), 3) << "connections that carried streams";
}

// The files of one folder spread over every daemon of the list that
// answers, each verdict kept with its own file: over two and three
// daemons, one of them slow (it gets fewer), one closing every session
// half-way through the walk (its files in flight go to the others), one
// that answers its version with garbage, or its verdicts (dropped, costing
// no file), and with spread=0 all on one daemon.
TEST_F(ClamdEngineTest, FilesOfOneFolderSpreadOverThePoolEachWithItsOwnVerdict)
{
    constexpr int kFiles = 60;
    for (int i = 0; i < kFiles; ++i)
        dir_.AddFile("file" + std::to_string(100 + i) + ".txt", FILE_ATTRIBUTE_NORMAL,
                     i % 3 == 0 ? "found:Own." + std::to_string(i) : "clean " + std::to_string(i));
    std::vector<std::string> order = Listing();
    ASSERT_EQ(order.size(), static_cast<size_t>(kFiles));
    struct
    {
        const char *what;
        std::vector<Behaviour> modes;   // one stand-in each
        const char *settings;
        int closeAfter;                // files after which the last one closes (0: never)
    } cases[] = {
        {"two daemons", {Behaviour::Answer, Behaviour::Answer}, ";ahead=16", 0},
        {"three daemons", {Behaviour::Answer, Behaviour::Answer, Behaviour::Answer}, ";ahead=16;connections=2", 0},
        {"the second slow", {Behaviour::Answer, Behaviour::Slow}, ";ahead=16", 0},
        {"the second lost half-way", {Behaviour::Answer, Behaviour::Answer}, ";ahead=16", kFiles / 2},
        {"the second answers garbage", {Behaviour::Answer, Behaviour::GarbageVersion}, ";ahead=16", 0},
        {"the second answers its verdicts with garbage", {Behaviour::Answer, Behaviour::GarbageVerdicts}, ";ahead=16", 0},
        {"one of three answers its verdicts with garbage", {Behaviour::GarbageVerdicts, Behaviour::Answer, Behaviour::Answer}, ";ahead=16", 0},
        {"spread=0", {Behaviour::Answer, Behaviour::Answer}, ";ahead=16;spread=0", 0},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<StandInClamd>> daemons;
        std::string settings;
        for (Behaviour behaviour : c.modes)
        {
            daemons.push_back(std::make_unique<StandInClamd>(behaviour));
            settings += (settings.empty() ? "" : ",") + daemons.back()->Address();
        }
        StartedEngine engine(settings + ";reply=3000" + c.settings);
        ASSERT_EQ(engine.initialize, S_OK) << engine.error;
        int own = 0;
        for (int i = 0; i < kFiles; ++i)
        {
            if (c.closeAfter && i == c.closeAfter)
                daemons.back()->Become(Behaviour::Close);
            std::string name;
            HRESULT hr = engine.Scan(order[i], &name);
            const std::string expected = i % 3 == 0 ? "Own." + std::to_string(i) : "clean";
            const std::string got = hr == S_OK ? "clean" : hr == ENGINE_E_INFECTED ? name : "failed";
            if (got == expected)
                ++own;
            else
                ADD_FAILURE() << order[i] << ": " << got;
        }
        std::vector<int> streams;
        std::string shown;
        for (const auto &daemon : daemons)
        {
            streams.push_back(daemon->Streams());
            shown += " " + std::to_string(streams.back());
        }
        std::printf("[ figures  ] %s: %d of %d files with their own verdicts, streams per daemon:%s\n",
                    c.what, own, kFiles, shown.c_str());
        if (std::string(c.what) == "spread=0")
        {
            // The call's one daemon is the one whose turn it is.
            EXPECT_TRUE(streams[0] == 0 || streams[1] == 0) << shown;
            EXPECT_EQ(streams[0] + streams[1], kFiles);
        }
        else if (c.modes.back() == Behaviour::GarbageVersion)
        {
            EXPECT_EQ(streams[1], 0);
            EXPECT_EQ(streams[0], kFiles) << "each file answered once";
        }
        else if (std::find(c.modes.begin(), c.modes.end(), Behaviour::GarbageVerdicts) != c.modes.end())
        {
            // Dropped at its first garbage: it took no more than the files
            // in flight then, and was never opened again.
            const size_t bad = std::find(c.modes.begin(), c.modes.end(), Behaviour::GarbageVerdicts) -
                               c.modes.begin();
            EXPECT_LE(streams[bad], 17) << shown;
            EXPECT_EQ(daemons[bad]->Connections(), 1) << shown;
        }
        else if (c.modes.back() == Behaviour::Slow)
        {
            EXPECT_GT(streams[1], 0);
            EXPECT_LT(streams[1], streams[0]) << "the slow daemon gets fewer files";
        }
        else
        {
            for (int s : streams)
                EXPECT_GT(s, 0) << "every daemon gets files";
            if (!c.closeAfter)
            {
                EXPECT_EQ(std::accumulate(streams.begin(), streams.end(), 0), kFiles)
                    << "each file answered once";
            }
        }
    }
}

// The version line names one version; a spread pool whose daemons differ
// in version or database says so by its letter, with the oldest numbers.
TEST_F(ClamdEngineTest, PoolWhoseDaemonsDifferSaysSoOnTheVersionLine)
{
    struct
    {
        const char *what;
        std::vector<Behaviour> modes;
        const char *settings;
        char letter;
        unsigned build;
        long definitions;
    } cases[] = {
        {"one version", {Behaviour::Answer, Behaviour::Answer}, "", 0, 406, 0},
        {"one newer", {Behaviour::Answer, Behaviour::NewerVersion}, "", kMixedPoolLetter, 406, 0},
        {"the newer first", {Behaviour::NewerVersion, Behaviour::Answer, Behaviour::Answer}, "", kMixedPoolLetter, 406, 0},
        {"all newer", {Behaviour::NewerVersion, Behaviour::NewerVersion}, "", 0, 500, 27600},
        {"spread=0", {Behaviour::NewerVersion, Behaviour::Answer}, ";spread=0", 0, 0, -1},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<StandInClamd>> daemons;
        std::string settings;
        for (Behaviour behaviour : c.modes)
        {
            daemons.push_back(std::make_unique<StandInClamd>(behaviour));
            settings += (settings.empty() ? "" : ",") + daemons.back()->Address();
        }
        StartedEngine engine(settings + c.settings);
        ASSERT_EQ(engine.initialize, S_OK) << engine.error;
        EngineVersionInfo info = {};
        ASSERT_EQ(engine.kernel->GetVersionInfo(&info), S_OK);
        EXPECT_EQ(info.definitionsLetter, c.letter);
        if (c.definitions >= 0)
        {
            EXPECT_EQ(info.majorVersion, 1);
            EXPECT_EQ(info.buildNumber, c.build);
            EXPECT_EQ(info.definitionsNumber, c.definitions);
        }
    }
}
