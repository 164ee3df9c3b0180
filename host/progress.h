// The one-line progress display on stderr, shown only when stderr is a
// console: folders and files done, the rate, the current folder. It is
// redrawn at most a few times a second and wiped before any other text
// reaches the console, so that it never mixes with the report.
#pragma once

#include <windows.h>
#include <cstdint>
#include <string>

class Progress
{
public:
    explicit Progress(bool wanted);
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    ~Progress() { Clear(); }

    bool Shown() const { return console_ != nullptr; }
    // The folder being scanned now, and its count of files.
    void Start(const std::wstring &folder, size_t files);
    // The folder has been scanned.
    void Done();
    // Wipes the line, if it is drawn.
    void Clear();

private:
    void Draw(bool force);

    HANDLE console_ = nullptr;
    ULONGLONG started_ = 0;
    ULONGLONG drawnAt_ = 0;
    bool drawn_ = false;
    size_t folders_ = 0;
    size_t files_ = 0;
    size_t current_ = 0;
    std::wstring folder_;
};
