// One of the program's standard streams. On a console, text goes through
// the wide console functions, so every name shows right whatever the
// console's code page; redirected or piped, it goes out as UTF-8.
#pragma once

#include <windows.h>
#include <string>

// Text is gathered and written in large pieces: a folder may yield a
// hundred thousand report lines.
class Output
{
public:
    explicit Output(DWORD standardHandle);
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output() { Flush(); }

    void Write(const std::wstring &text);
    void Line(const std::wstring &text) { Write(text + L"\n"); }
    // Bytes as they stand, with no conversion, on a console too.
    void WriteBytes(const std::string &bytes);
    void Flush();

private:
    void WriteToConsole(const std::wstring &text);
    void WriteToFile(const std::string &bytes);

    HANDLE handle_;
    bool console_;
    std::wstring text_;    // for a console
    std::string bytes_;    // for a file or a pipe
};
