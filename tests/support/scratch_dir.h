// A fresh directory under the temporary folder, removed with all it holds
// when the object goes.
#pragma once

#include <windows.h>
#include <string>

class ScratchDir
{
public:
    ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    ~ScratchDir();

    const std::string &Path() const { return path_; }
    // Full path of an entry of the directory.
    std::string operator/(const std::string &name) const { return path_ + "\\" + name; }

    std::string AddFile(const std::string &name, DWORD attributes = FILE_ATTRIBUTE_NORMAL,
                        const std::string &content = "content");
    std::string AddDir(const std::string &name);
    // The \\?\ wide path of an entry whose name the code page may not hold.
    std::wstring WidePath(const std::wstring &name) const;
    // Creates levels folders one inside the other, each named by width
    // letters (a..., b..., ...); the \\?\ path of the deepest, with its
    // closing backslash, or empty when one cannot be made.
    std::wstring AddDeepFolder(int levels, size_t width) const;
    // Creates an empty file of any name, through the wide functions.
    void AddWideFile(const std::wstring &name);
    // The short name that the file system gives the entry; empty if none.
    std::string ShortName(const std::wstring &name) const;
    // Creates a file in any directory; returns its full path.
    static std::string AddFileTo(const std::string &dir, const std::string &name,
                                 DWORD attributes = FILE_ATTRIBUTE_NORMAL,
                                 const std::string &content = "content");

private:
    std::string path_;
};

// Removes a directory tree, clearing read-only bits on the way.
void RemoveTree(const std::string &path);
// The wide \\?\ form of an absolute path, which has no length limit.
std::wstring LongPath(const std::string &path);
// Creates a directory or an empty file of any length through LongPath.
bool CreateLongDirectory(const std::string &path);
bool CreateLongFile(const std::string &path);
// The wide form of a text of 8-bit characters below 0x80 or in Latin-1.
std::wstring Widen(const std::string &text);
