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
