// The files of a folder shared over a pool by the work each daemon has in
// hand, against the suite's main daemon reached through two counting
// relays (so that it stands for two daemons): a daemon that scans a large
// file gets none of the small files sent meanwhile, and files of mixed
// sizes on several sessions each keep their own verdict.
#include "engines/clamd/clamd_engine.h"
#include "library/com_ptr.h"
#include "tests/support/engine_dll.h"
#include "tests/support/scratch_dir.h"

#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

const char kAlpha[] = "MORL-MARKER-ALPHA";

unsigned short MainDaemonPort()
{
    const char *file = std::getenv("MORL_TEST_CLAMD_PORT_FILE");
    unsigned port = 0;
    if (file)
        std::ifstream(file) >> port;
    return static_cast<unsigned short>(port);
}

sockaddr_in Loopback(unsigned short port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Passes every connection on to the main daemon and counts the streams
// (zINSTREAM commands) that its clients send through it.
class CountingRelay
{
public:
    CountingRelay()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = Loopback(0);
        bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(listener_, 8);
        int length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~CountingRelay()
    {
        closesocket(listener_);
        acceptor_.join();
        for (std::thread &thread : served_)
            thread.join();
        WSACleanup();
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    int Streams() const { return streams_; }

private:
    void Accept()
    {
        for (;;)
        {
            SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET)
                return;
            served_.emplace_back([this, client] { Forward(client); });
        }
    }

    void Forward(SOCKET client)
    {
        SOCKET upstream = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = Loopback(MainDaemonPort());
        if (connect(upstream, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        {
            std::thread back([client, upstream] {
                char piece[65536];
                int got;
                while ((got = recv(upstream, piece, sizeof piece, 0)) > 0)
                    if (send(client, piece, got, 0) != got)
                        break;
                shutdown(client, SD_SEND);
            });
            Count(client, upstream);
            shutdown(upstream, SD_SEND);
            back.join();
        }
        closesocket(upstream);
        closesocket(client);
    }

    // The command is looked for across the pieces' edges; a stream's bytes
    // are the test's own and never hold it.
    void Count(SOCKET client, SOCKET upstream)
    {
        const std::string command("zINSTREAM", 10);
        std::string tail;
        char piece[65536];
        int got;
        while ((got = recv(client, piece, sizeof piece, 0)) > 0)
        {
            std::string seen = tail + std::string(piece, static_cast<size_t>(got));
            for (size_t at = seen.find(command); at != std::string::npos;
                 at = seen.find(command, at + 1))
                ++streams_;
            tail = seen.substr(seen.size() > command.size() ? seen.size() - command.size() + 1 : 0);
            if (send(upstream, piece, got, 0) != got)
                break;
        }
    }

    SOCKET listener_;
    unsigned short port_ = 0;
    std::atomic<int> streams_{0};
    std::thread acceptor_;
    std::list<std::thread> served_;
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
        content.replace(size / 2, sizeof kAlpha - 1, kAlpha);
    return {dir.AddFile(name, FILE_ATTRIBUTE_NORMAL, content), marked};
}

// Scans the files in order through one engine on the settings; the files
// whose verdict differs from their mark, one a line.
std::string Mismatches(const std::string &settings, const Files &files)
{
    EngineDll dll("clamdengine.dll");
    ComPtr<IEngineKernel> kernel;
    ComPtr<IEngineScanner> scanner;
    SetEnvironmentVariableA("MORL_CLAMD", settings.c_str());
    HRESULT hr = dll.CreateKernel(kernel);
    if (SUCCEEDED(hr))
        hr = kernel->Initialize(0);
    SetEnvironmentVariableA("MORL_CLAMD", nullptr);
    if (SUCCEEDED(hr))
        hr = kernel->QueryInterface(IID_IEngineScanner, scanner.PutVoid());
    if (FAILED(hr))
        return "the engine did not start: " + std::to_string(hr);
    std::string wrong;
    for (const auto &file : files)
    {
        hr = scanner->ScanFile(file.first.c_str(), 0);
        const char *name = nullptr;
        if (hr == ENGINE_E_INFECTED)
            scanner->GetInfectionName(&name);
        const bool found = hr == ENGINE_E_INFECTED && name &&
                           std::string(name).find("Morl.Marker.Alpha") != std::string::npos;
        if (found != file.second || (hr != S_OK && hr != ENGINE_E_INFECTED))
            wrong += file.first + ": " + std::to_string(hr) + "\n";
    }
    return wrong;
}

TEST(ClamdEngineTestPoolBalance, DaemonThatScansALargeFileGetsNoneOfTheSmallOnesMeanwhile)
{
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
