#include "host/arguments.h"

#include <windows.h>
#include <shellapi.h>

bool ParseArguments(const std::vector<std::wstring> &words, Arguments &args,
                    std::wstring &error)
{
    bool optionsEnd = false;
    for (size_t i = 0; i < words.size(); ++i)
    {
        const std::wstring &word = words[i];
        if (optionsEnd || word.empty() || word[0] != L'-')
            args.folders.push_back(word);
        else if (word == L"--")
            optionsEnd = true;
        else if (word == L"--help" || word == L"-h")
            args.help = true;
        else if (word == L"--version")
            args.version = true;
        else if (word == L"--raw")
            args.raw = true;
        else if (word == L"--library")
        {
            if (++i == words.size())
            {
                error = L"--library needs a path";
                return false;
            }
            args.library = words[i];
        }
        else
        {
            error = L"unknown option " + word;
            return false;
        }
    }
    if (args.help)
        return true;
    if (args.version && !args.folders.empty())
    {
        error = L"--version takes no folder";
        return false;
    }
    if (!args.version && args.folders.empty())
    {
        error = L"no folder to scan";
        return false;
    }
    return true;
}

bool ParseCommandLine(Arguments &args, std::wstring &error)
{
    int count = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv)
    {
        error = L"cannot read the command line";
        return false;
    }
    std::vector<std::wstring> words(argv + (count > 0 ? 1 : 0), argv + count);
    LocalFree(argv);
    return ParseArguments(words, args, error);
}
