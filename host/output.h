// One of the program's standard streams. On a console, text goes through
// the wide console functions, so every name shows right whatever the
// console's code page; redirected or piped, it goes out as UTF-8.
#pragma once

#include <windows.h>
#include <string>

class Output
{
public:
    explicit Output(DWORD standardHandle);

    void Write(const std::wstring &text);
    void Line(const std::wstring &text) { Write(text + L"\n"); }
    // Bytes as they stand, with no conversion, on a console too.
    void WriteBytes(const std::string &bytes);

private:
    HANDLE handle_;
    bool console_;
};
