// Conversions between the wide text of the command line and the console,
// the ANSI code page of morl.dll's texts, and UTF-8 for redirected output.
#pragma once

#include <windows.h>
#include <string>

std::string Utf8(const std::wstring &text);
std::wstring FromUtf8(const std::string &text);
// ANSI bytes (the library's status text) as wide text.
std::wstring FromAnsi(const std::string &text);
// The ANSI form of text, if the code page holds every character exactly:
// no default character and no best-fit look-alike stood in.
bool ToAnsiExactly(const std::wstring &text, std::string &ansi);
// The system's text for an error code, without its closing line break.
std::wstring SystemText(DWORD error);
