// morlscan's command line, read as wide text so that no folder name is
// lost to the ANSI code page before morlscan has seen it.
#pragma once

#include <string>
#include <vector>

struct Arguments
{
    bool help = false;
    bool version = false;
    bool raw = false;
    bool recursive = false;
    bool followLinks = false;
    bool quiet = false;
    bool json = false;
    std::wstring library;   // empty: morl.dll beside morlscan
    std::vector<std::wstring> folders;
    struct List
    {
        std::wstring path;   // "-" is standard input
        // --pairs FILE: NUL-separated pairs, a folder and then the text
        // that names it in the output (for wrappers that translate paths).
        bool pairs = false;
    };
    std::vector<List> lists;   // --list FILE, --pairs FILE
    // --unix CWD: the folders are Unix paths under Wine, relative ones
    // taken from CWD, and shown with '/' between their parts.
    bool unixPaths = false;
    std::wstring unixCwd;
    // --done FILE: written with the exit code once morlscan has run to its
    // end, so that a wrapper can tell that from a process ended from outside
    // (which Wine may give the exit code 0).
    std::wstring doneFile;
};

// The process's own arguments. False, with the reason, when they are wrong.
bool ParseCommandLine(Arguments &args, std::wstring &error);
bool ParseArguments(const std::vector<std::wstring> &words, Arguments &args,
                    std::wstring &error);
