// The least a Windows scanner must do with a folder's files: list them and
// read every byte, with nothing done to the bytes.
//
//   read_folder DIR [PIECE_KIB]
//
// Reads every plain file directly inside DIR through ReadFile in pieces of
// PIECE_KIB KiB (default 256), as the reference engine does, and prints the
// number of files and bytes read. Exit code 2 when DIR cannot be listed.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2)
    {
        std::fputs("usage: read_folder DIR [PIECE_KIB]\n", stderr);
        return 2;
    }
    std::string dir = argv[1];
    DWORD piece = (argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256) * 1024;
    if (piece == 0)
        piece = 256 * 1024;
    std::vector<char> buffer(piece);

    WIN32_FIND_DATAA entry;
    HANDLE listing = FindFirstFileA((dir + "\\*").c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE)
    {
        std::fprintf(stderr, "read_folder: cannot list %s (error %lu)\n", dir.c_str(),
                     GetLastError());
        return 2;
    }
    unsigned long files = 0;
    unsigned long long bytes = 0;
    do
    {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        HANDLE file = CreateFileA((dir + "\\" + entry.cFileName).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        DWORD read = 0;
        while (ReadFile(file, buffer.data(), piece, &read, nullptr) && read > 0)
            bytes += read;
        CloseHandle(file);
        ++files;
    } while (FindNextFileA(listing, &entry));
    FindClose(listing);
    std::printf("%lu files, %llu bytes\n", files, bytes);
    return 0;
}
