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
    std::wstring library;   // empty: morl.dll beside morlscan
    std::vector<std::wstring> folders;
};

// The process's own arguments. False, with the reason, when they are wrong.
bool ParseCommandLine(Arguments &args, std::wstring &error);
bool ParseArguments(const std::vector<std::wstring> &words, Arguments &args,
                    std::wstring &error);
