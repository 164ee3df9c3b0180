// morlscan: scans folders with morl.dll and the MORL engine.
//
// By default it checks each folder first, then prints the engine's version
// line once, one line per infected file named with its folder, and a
// summary; messages go to stderr. --raw prints each call's status text byte
// for byte instead, the contract view for host authors. kUsage below is
// the full description of the forms and the exit codes.
#include "host/arguments.h"
#include "host/file_version.h"
#include "host/folder.h"
#include "host/morl_library.h"
#include "host/output.h"
#include "host/text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

const wchar_t kVersion[] = L"1.1.0";

const wchar_t kUsage[] =
    L"usage: morlscan [--library PATH] [--] DIR...\n"
    L"       morlscan --raw [--library PATH] [--] DIR...\n"
    L"       morlscan --version [--library PATH]\n"
    L"       morlscan --help\n"
    L"\n"
    L"Checks every plain file directly inside each DIR (subfolders are not\n"
    L"entered) with morl.dll and the MORL engine.\n"
    L"\n"
    L"Output: the engine's version line, then a line for each infected file,\n"
    L"  DIR\\NAME  ***Infects***  INFECTION\n"
    L"and at the end the summary\n"
    L"  folders scanned: N, files reported: N, folders failed: N\n"
    L"Each DIR is checked first: one that is missing, not a folder or cannot\n"
    L"be listed is named on stderr with the reason and the other folders are\n"
    L"still scanned. Messages go to stderr, one line each, after \"morlscan: \".\n"
    L"Redirected or piped, output is UTF-8. A folder whose name the ANSI code\n"
    L"page cannot hold goes to morl.dll by its short path; one without a\n"
    L"short path is named on stderr and fails (also with --raw).\n"
    L"\n"
    L"  --raw           print each call's status text as the library gave it\n"
    L"                  (ANSI code page bytes), then a line feed; no folder\n"
    L"                  checks and no summary\n"
    L"  --library PATH  the morl.dll to load (default: the one beside morlscan)\n"
    L"  --version       morlscan's version, morl.dll's file version and the\n"
    L"                  engine's version line\n"
    L"  --help          this text\n"
    L"\n"
    L"Exit code: 0 no file reported infected; 1 at least one reported; 2 a\n"
    L"folder failed, the engine failed to start, morl.dll cannot be loaded,\n"
    L"or the arguments are wrong (2 wins over 1).\n"
    L"\n"
    L"Environment: MORL_SIGNATURES names the reference engine's signature\n"
    L"file (default: morl-signatures.txt beside refengine.dll); when it is set\n"
    L"but unusable, the engine fails to start.\n";

constexpr int kClean = 0;
constexpr int kInfected = 1;
constexpr int kFailed = 2;

const char kInfects[] = "  ***Infects***  ";
const char kCannotCreateKernel[] = "Error: Cannot initialize MORL kernel";

Output out(STD_OUTPUT_HANDLE);
Output err(STD_ERROR_HANDLE);

// One line on stderr: a control character in a folder's name shows as '?'.
void Message(std::wstring text)
{
    for (wchar_t &c : text)
        if (c < L' ')
            c = L'?';
    out.Flush();   // what came before the message shows before it
    err.Line(L"morlscan: " + text);
    err.Flush();
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;)
    {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

// Why the engine did not start, on one line, with what to do when its
// class is not there.
std::wstring StartFailure(const std::string &firstLine)
{
    std::wstring text = L"the engine failed to start: " + FromAnsi(firstLine);
    if (firstLine == kCannotCreateKernel)
        text += L" (is the engine registered? from an administrator's prompt, in the "
                L"engine's folder: regsvr32 refengine.dll, or clamdengine.dll)";
    return text;
}

// The folder's own text joined to a file name from a report line.
std::wstring InFolder(const std::wstring &folder, const std::wstring &name)
{
    wchar_t last = folder.empty() ? L'\\' : folder.back();
    return last == L'\\' || last == L'/' ? folder + name : folder + L'\\' + name;
}

int Raw(const MorlLibrary &morl, const std::vector<std::wstring> &folders)
{
    int exitCode = kClean;
    for (const std::wstring &folder : folders)
    {
        std::string ansi;
        std::wstring reason;
        if (!LibraryFolderName(folder, SIZE_MAX, ansi, reason))
        {
            Message(folder + L": " + reason);
            exitCode = kFailed;
            continue;
        }
        int result = morl.ScanDirectory(ansi.c_str());
        out.WriteBytes(morl.StatusText() + "\n");
        if (result < 0)
            exitCode = kFailed;
        else if (result > 0 && exitCode == kClean)
            exitCode = kInfected;
    }
    return exitCode;
}

int Scan(const MorlLibrary &morl, const std::vector<std::wstring> &folders)
{
    struct Checked
    {
        std::wstring folder;
        std::string ansi;
    };
    std::vector<Checked> good;
    for (const std::wstring &folder : folders)
    {
        Checked checked{folder, std::string()};
        std::wstring reason;
        if (CheckFolder(folder, checked.ansi, reason))
            good.push_back(checked);
        else
            Message(folder + L": " + reason);
    }

    size_t scanned = 0;
    size_t reported = 0;
    bool infected = false;
    bool engineFailed = false;
    std::string versionShown;
    for (const Checked &checked : good)
    {
        int result = morl.ScanDirectory(checked.ansi.c_str());
        std::vector<std::string> lines = Lines(morl.StatusText());
        if (result < 0)
        {
            // Every call starts the engine the same way: one message will do.
            Message(StartFailure(lines[0]));
            engineFailed = true;
            break;
        }
        ++scanned;
        infected = infected || result > 0;
        if (lines[0] != versionShown)
        {
            out.Line(FromAnsi(lines[0]));
            versionShown = lines[0];
        }
        for (size_t i = 1; i < lines.size(); ++i)
        {
            size_t separator = lines[i].find(kInfects);
            if (separator == std::string::npos)
            {
                // The rest of an infection name that held a line feed.
                out.Line(FromAnsi(lines[i]));
                continue;
            }
            ++reported;
            out.Line(InFolder(checked.folder, FromAnsi(lines[i].substr(0, separator))) +
                     FromAnsi(lines[i].substr(separator)));
        }
    }
    size_t failed = folders.size() - scanned;
    out.Line(L"folders scanned: " + std::to_wstring(scanned) + L", files reported: " +
             std::to_wstring(reported) + L", folders failed: " + std::to_wstring(failed));
    if (engineFailed || failed > 0)
        return kFailed;
    return infected || reported > 0 ? kInfected : kClean;
}

int Version(const MorlLibrary &morl)
{
    out.Line(std::wstring(L"morlscan ") + kVersion);
    std::wstring version = FileVersion(morl.Module());
    out.Line(L"morl.dll " + (version.empty() ? L"(no version information)" : version));
    // A call without a folder starts the engine and lists nothing.
    int result = morl.ScanDirectory(nullptr);
    std::string firstLine = Lines(morl.StatusText())[0];
    if (result < 0)
    {
        Message(StartFailure(firstLine));
        return kFailed;
    }
    out.Line(FromAnsi(firstLine));
    return kClean;
}

} // namespace

int main()
{
    Arguments args;
    std::wstring error;
    if (!ParseCommandLine(args, error))
    {
        Message(error + L" (try --help)");
        return kFailed;
    }
    if (args.help)
    {
        out.Write(kUsage);
        return kClean;
    }

    std::wstring path = args.library.empty() ? ProgramFolderW() + L"morl.dll" : args.library;
    std::unique_ptr<MorlLibrary> morl = MorlLibrary::Load(path, error);
    if (!morl)
    {
        Message(error);
        return kFailed;
    }
    if (args.version)
        return Version(*morl);
    return args.raw ? Raw(*morl, args.folders) : Scan(*morl, args.folders);
}
