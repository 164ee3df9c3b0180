// What morl.dll costs next to the least work that any plug-in of its kind
// must do, both driving the no-op engine over the same folders.
//
//   morl_bench FOLDER_1000 FOLDER_10000 FOLDER_50000
//
// Each folder holds as many files as its name says. The library and the
// baseline run alternately after a warm-up, in pairs A B then B A, so that
// neither always runs first; medians are printed, and the ratio is the
// median of the pairs' ratios, which cancels the machine's slow drifts.
#include "bench/noop_engine.h"
#include "contract/engine_contract.h"
#include "contract/status_texts.h"
#include "host/morl_library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 20;

double Now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000.0 / frequency.QuadPart;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The engine started as the library starts it: the kernel's texts and
// version, the status text's first line into text, then the scanner
// asked for and the kernel released. Null when no kernel can be made.
IEngineScanner *StartBaselineEngine(std::string &text)
{
    IEngineKernel *kernel = nullptr;
    if (FAILED(CoCreateInstance(CLSID_EngineKernel, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IEngineKernel, reinterpret_cast<void **>(&kernel))))
        return nullptr;
    const char *error = nullptr;
    kernel->GetErrorText(0, &error);
    kernel->Initialize(0);
    EngineVersionInfo info;
    kernel->GetVersionInfo(&info);
    char line[64];
    std::snprintf(line, sizeof line, "MORL %u.%d.%u, AVI: %ld%c", info.majorVersion, 0,
                  info.buildNumber, static_cast<long>(info.definitionsNumber),
                  info.definitionsLetter ? info.definitionsLetter : ' ');
    text = line;
    IEngineScanner *scanner = nullptr;
    kernel->QueryInterface(IID_IEngineScanner, reinterpret_cast<void **>(&scanner));
    kernel->Release();
    return scanner;
}

// The listing with the library's skips and existence test, one ScanFile
// per file, and a report line in text for each infected one. 1 when any
// file is infected, 0 when none.
int ScanListing(IEngineScanner *scanner, const char *dir, std::string &text)
{
    char pattern[MAX_PATH];
    std::snprintf(pattern, sizeof pattern, "%s\\*", dir);
    WIN32_FIND_DATAA entry;
    HANDLE listing = FindFirstFileA(pattern, &entry);
    if (listing == INVALID_HANDLE_VALUE)
        return 0;
    int result = 0;
    size_t dirLength = std::strlen(dir);
    char path[MAX_PATH];
    std::memcpy(path, dir, dirLength);
    path[dirLength] = '\\';
    do
    {
        if (!std::strcmp(entry.cFileName, ".") || !std::strcmp(entry.cFileName, ".."))
            continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        std::strcpy(path + dirLength + 1, entry.cFileName);
        if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES)
            continue;
        if (scanner->ScanFile(path, 0) != ENGINE_E_INFECTED)
            continue;
        const char *name = nullptr;
        scanner->GetInfectionName(&name);
        if (!name)
            continue;
        text += '\n';
        text += entry.cFileName;
        text += kInfectsSeparator;
        text += name;
        result = 1;
    } while (FindNextFileA(listing, &entry));
    FindClose(listing);
    return result;
}

// The least work of any such plug-in: the apartment, the engine's start-up,
// the listing with the same skips and existence test, one ScanFile per
// file, the same report text, the releases.
int BaselineScan(const char *dir, std::string &text)
{
    HRESULT entered = CoInitialize(nullptr);
    int result = -1;
    if (IEngineScanner *scanner = StartBaselineEngine(text))
    {
        result = ScanListing(scanner, dir, text);
        scanner->Release();
    }
    if (SUCCEEDED(entered))
        CoUninitialize();
    return result;
}

struct Folder
{
    std::string dir;
    size_t files;
};

struct Row
{
    size_t files;
    bool infected;
    std::vector<double> library;    // ms, one a round
    std::vector<double> baseline;
    std::vector<double> ratios;     // library / baseline, one a round
    std::vector<double> overheads;  // (library - baseline) per file, us, one a round

    void Add(double libraryMs, double baselineMs)
    {
        library.push_back(libraryMs);
        baseline.push_back(baselineMs);
        ratios.push_back(libraryMs / baselineMs);
        overheads.push_back((libraryMs - baselineMs) * 1000 / files);
    }
};

// Measures the folders round by round, each round visiting every folder,
// so that a drift of the machine meets them all alike.
std::vector<Row> Measure(const MorlLibrary &morl, const std::vector<Folder> &folders,
                         bool infected)
{
    NoopEngine_SetInfected(infected);
    std::string text;
    auto timeLibrary = [&](const Folder &folder) {
        double start = Now();
        morl.ScanDirectory(folder.dir.c_str());
        return Now() - start;
    };
    auto timeBaseline = [&](const Folder &folder) {
        double start = Now();
        BaselineScan(folder.dir.c_str(), text);
        return Now() - start;
    };

    std::vector<Row> rows;
    for (const Folder &folder : folders)
    {
        rows.push_back({folder.files, infected, {}, {}, {}, {}});
        timeLibrary(folder);   // warm-up: the listing and the caches
        timeBaseline(folder);
    }
    for (int round = 0; round < kRounds; ++round)
    {
        for (size_t i = 0; i < folders.size(); ++i)
        {
            double a, b;
            if (round % 2 == 0)
            {
                a = timeLibrary(folders[i]);
                b = timeBaseline(folders[i]);
            }
            else
            {
                b = timeBaseline(folders[i]);
                a = timeLibrary(folders[i]);
            }
            rows[i].Add(a, b);
        }
    }
    return rows;
}

// Growth of the cost per file from the smaller folder to the larger, as
// the median over the rounds, in per cent.
double PerFileGrowth(const std::vector<double> &smaller, size_t smallerFiles,
                     const std::vector<double> &larger, size_t largerFiles)
{
    std::vector<double> growth;
    for (size_t i = 0; i < smaller.size(); ++i)
        growth.push_back((larger[i] / largerFiles) / (smaller[i] / smallerFiles) - 1);
    return Median(growth) * 100;
}

// Times are medians; ratio and overhead (what the library costs beyond
// the baseline, per file) are medians of the rounds' own figures.
void PrintRows(const std::vector<Row> &rows)
{
    std::printf("%8s %9s %11s %12s %7s %9s %14s %9s\n", "files", "infected", "library ms",
                "baseline ms", "ratio", "us/file", "baseline us/f", "overhead");
    for (const Row &row : rows)
    {
        double library = Median(row.library), baseline = Median(row.baseline);
        std::printf("%8zu %9s %11.1f %12.1f %7.3f %9.2f %14.2f %+9.2f\n", row.files,
                    row.infected ? "all" : "none", library, baseline, Median(row.ratios),
                    library * 1000 / row.files, baseline * 1000 / row.files,
                    Median(row.overheads));
    }
}

// The status text of the last scan, 50,000 report lines, into 8 MiB.
void PrintStatusTextCopy(const MorlLibrary &morl)
{
    std::vector<char> buf(8 << 20);
    std::vector<double> copies;
    for (int round = 0; round < kRounds; ++round)
    {
        double start = Now();
        morl.GetErrorString(buf.data(), static_cast<unsigned>(buf.size()));
        copies.push_back(Now() - start);
    }
    double copyMs = Median(copies);
    std::printf("GetErrorString into 8 MiB (%zu bytes of text): %.2f ms, %.0f MB/s\n",
                std::strlen(buf.data()), copyMs, buf.size() / copyMs / 1000.0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: morl_bench FOLDER_1000 FOLDER_10000 FOLDER_50000\n");
        return 2;
    }
    if (FAILED(NoopEngine_Register()))
    {
        std::fprintf(stderr, "morl_bench: cannot register the no-op engine\n");
        return 2;
    }
    std::string error;
    std::unique_ptr<MorlLibrary> morl = MorlLibrary::Load(ProgramFolder() + "morl.dll", error);
    if (!morl)
    {
        std::fprintf(stderr, "morl_bench: %s\n", error.c_str());
        return 2;
    }

    const Folder small{argv[1], 1000}, medium{argv[2], 10000}, large{argv[3], 50000};
    std::vector<Row> clean = Measure(*morl, {small, medium, large}, false);
    std::vector<Row> infected = Measure(*morl, {medium, large}, true);
    std::vector<Row> rows = clean;
    rows.insert(rows.end(), infected.begin(), infected.end());

    PrintRows(rows);
    PrintStatusTextCopy(*morl);

    const Row &i10k = infected[0], &i50k = infected[1];
    std::printf("ratio at 10,000 files: %.3f; per-file cost, every file infected, "
                "10,000 -> 50,000: library %+.1f %%, baseline %+.1f %%\n",
                Median(clean[1].ratios),
                PerFileGrowth(i10k.library, i10k.files, i50k.library, i50k.files),
                PerFileGrowth(i10k.baseline, i10k.files, i50k.baseline, i50k.files));
    return 0;
}
