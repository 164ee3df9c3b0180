// morlscan: scans folders with morl.dll and prints each status text.
//
//   morlscan [--library PATH] DIR...
//
// Exit code: 0 when no file was reported infected, 1 when at least one
// was, 2 when the engine failed to start, the library cannot be loaded or
// an argument is wrong.
#include "host/morl_library.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: morlscan [--library PATH] DIR...\n"
    "Checks every plain file directly inside each DIR with the MORL engine\n"
    "and prints the status text: the engine's version, then one line per\n"
    "infected file.\n"
    "  --library PATH  the morl.dll to load (default: the one beside morlscan)\n"
    "Exit code: 0 nothing infected, 1 something infected, 2 engine failed to\n"
    "start, library not loaded or wrong arguments.\n";

constexpr int kClean = 0;
constexpr int kInfected = 1;
constexpr int kFailed = 2;

struct Arguments
{
    std::string library;
    std::vector<std::string> dirs;
    bool help = false;
};

// False, with the reason in error, when the arguments are wrong.
bool ParseArguments(int argc, char **argv, Arguments &args, std::string &error)
{
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        if (optionsEnd || arg.empty() || arg[0] != '-')
            args.dirs.push_back(arg);
        else if (arg == "--")
            optionsEnd = true;
        else if (arg == "--help" || arg == "-h")
            args.help = true;
        else if (arg == "--library")
        {
            if (++i == argc)
            {
                error = "--library needs a path";
                return false;
            }
            args.library = argv[i];
        }
        else
        {
            error = "unknown option " + arg;
            return false;
        }
    }
    if (!args.help && args.dirs.empty())
    {
        error = "no folder to scan";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Arguments args;
    std::string error;
    if (!ParseArguments(argc, argv, args, error))
    {
        std::fprintf(stderr, "morlscan: %s (try --help)\n", error.c_str());
        return kFailed;
    }
    if (args.help)
    {
        std::fputs(kUsage, stdout);
        return kClean;
    }

    std::string path = args.library.empty() ? ProgramFolder() + "morl.dll" : args.library;
    std::unique_ptr<MorlLibrary> morl = MorlLibrary::Load(path, error);
    if (!morl)
    {
        std::fprintf(stderr, "morlscan: %s\n", error.c_str());
        return kFailed;
    }

    // The text is printed byte for byte: its lines end in a line feed alone.
    _setmode(_fileno(stdout), _O_BINARY);
    int exitCode = kClean;
    for (const std::string &dir : args.dirs)
    {
        int result = morl->ScanDirectory(dir.c_str());
        std::string text = morl->StatusText();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        if (result < 0)
            exitCode = kFailed;
        else if (result > 0 && exitCode == kClean)
            exitCode = kInfected;
    }
    std::fflush(stdout);
    return exitCode;
}
