#include "host/arguments.h"
#include "common/unique_handle.h"

#include <windows.h>
#include <shellapi.h>

namespace {

// The value of an option that takes one; false when it is missing.
bool OptionValue(const std::vector<std::wstring> &words, size_t &i, const wchar_t *what,
                 std::wstring &value, std::wstring &error)
{
    if (++i == words.size())
    {
        error = words[i - 1] + L" needs " + what;
        return false;
    }
    value = words[i];
    return true;
}

} // namespace

bool ParseArguments(const std::vector<std::wstring> &words, Arguments &args,
                    std::wstring &error)
{
    bool optionsEnd = false;
    for (size_t i = 0; i < words.size(); ++i)
    {
        const std::wstring &word = words[i];
        std::wstring value;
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
        else if (word == L"--recursive" || word == L"-r")
            args.recursive = true;
        else if (word == L"--follow-links")
            args.followLinks = true;
        else if (word == L"--quiet" || word == L"-q")
            args.quiet = true;
        else if (word == L"--json")
            args.json = true;
        else if (word == L"--library")
        {
            if (!OptionValue(words, i, L"a path", args.library, error))
                return false;
        }
        else if (word == L"--list" || word == L"--pairs")
        {
            if (!OptionValue(words, i, L"a file, or - for standard input", value, error))
                return false;
            args.lists.push_back(Arguments::List{value, word == L"--pairs"});
        }
        else if (word == L"--done")
        {
            if (!OptionValue(words, i, L"a file", args.doneFile, error))
                return false;
        }
        else if (word == L"--unix")
        {
            if (!OptionValue(words, i, L"the Unix folder that relative paths start from",
                             args.unixCwd, error))
                return false;
            args.unixPaths = true;
        }
        else
        {
            error = L"unknown option " + word;
            return false;
        }
    }
    if (args.help)
        return true;
    bool anyFolder = !args.folders.empty() || !args.lists.empty();
    if (args.version && anyFolder)
    {
        error = L"--version takes no folder";
        return false;
    }
    if (args.raw && args.json)
    {
        error = L"--raw and --json exclude each other";
        return false;
    }
    if (!args.version && !anyFolder)
    {
        error = L"no folder to scan";
        return false;
    }
    return true;
}

bool ParseCommandLine(Arguments &args, std::wstring &error)
{
    int count = 0;
    UniqueLocal<wchar_t **> argv(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!argv)
    {
        error = L"cannot read the command line";
        return false;
    }
    std::vector<std::wstring> words(argv.Get() + (count > 0 ? 1 : 0), argv.Get() + count);
    return ParseArguments(words, args, error);
}
