// How the engines open a file: the owner of the open file
// (UniqueFile) and the opening of a file to be scanned.
#pragma once

#include "common/unique_handle.h"

#include <windows.h>

// The error of a path that names no disk file: a device (C:\files\nul.txt,
// \\.\COM1), a pipe, or another object that a read may wait on forever.
constexpr DWORD kNotDiskFileError = ERROR_BAD_FILE_TYPE;

// Opens a file to be scanned: for reading only, and sharing read, write
// and delete, so that a scan never stands in the way of the file's owner.
// A path that names a device is refused before it is opened (opening a
// serial port may wait for its line), and whatever else is not a disk
// file once it is open; both fail with kNotDiskFileError.
HANDLE OpenToScan(const char *path);
