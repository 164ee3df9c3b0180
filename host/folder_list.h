// Folder names read from a file or from standard input (--list): one a
// line, or separated by NUL characters when the text holds any, so that
// find -print0 can hand over names with line feeds.
#pragma once

#include <string>
#include <vector>

// The entries of a list's bytes: UTF-8 (a leading byte order mark is
// skipped), or the ANSI code page when they are not valid UTF-8. Empty
// lines are skipped, and a line's closing carriage return.
std::vector<std::wstring> SplitFolderList(const std::string &bytes);

// Reads the list that path names ("-": standard input). False, with the
// reason, when it cannot be read or is larger than a list may be.
bool ReadFolderList(const std::wstring &path, std::vector<std::wstring> &entries,
                    std::wstring &reason);
