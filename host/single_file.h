// A file named where a folder may be: morl.dll checks only the plain
// files of a folder, so the file is put alone into a private folder made
// for it, as a hard link (the very file) or, where no link can be made
// (another volume, no right to link), as a copy; that folder is scanned,
// and its entry and the folder are removed afterwards.
#pragma once

#include <string>

// True when path names an existing entry that is not a folder.
bool IsFileArgument(const std::wstring &path);

class SingleFile
{
public:
    enum class Outcome
    {
        Ready,        // Folder() holds the file alone
        NotAFile,     // a device or a pipe, nothing to check
        Unplaceable,  // a plain file that could not be put in a folder
    };

    SingleFile() = default;
    SingleFile(const SingleFile &) = delete;
    SingleFile &operator=(const SingleFile &) = delete;
    ~SingleFile();

    // Makes the private folder with the entry for file. The reason, when
    // the outcome is not Ready.
    Outcome Place(const std::wstring &file, std::wstring &reason);
    const std::wstring &Folder() const { return folder_; }

private:
    std::wstring folder_;
    std::wstring entry_;
};
