// The status text of one ScanDirectory call, read as morlscan shows it:
// the engine's first line, then one entry for each reported file.
#pragma once

#include "contract/status_texts.h"

#include <string>
#include <vector>

struct ReportedFile
{
    std::string name;        // as the library gave it: ANSI, below the folder
    bool notChecked = false;
    std::string infection;   // the infection's name, or why the file was not checked
};

struct StatusReport
{
    std::string firstLine;   // the version line, or why the engine did not start
    std::vector<ReportedFile> files;
};

// A line without the separator continues the infection name before it,
// which held a line feed.
StatusReport ParseStatusText(const std::string &text);

// Text fit for a terminal: every control character (C0, DEL and C1)
// shows as '?', so that no name can move the cursor or end a line.
std::wstring Printable(std::wstring text);
