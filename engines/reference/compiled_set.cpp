#include "engines/reference/compiled_set.h"

#include "common/unique_handle.h"

#include <windows.h>
#include <cstring>
#include <new>

namespace {

// The header: a mark, the form's version, then the text's length and
// checksum, and the image's, all little-endian as the engine writes them.
const char kMark[8] = {'M', 'O', 'R', 'L', 'S', 'I', 'G', 'C'};
constexpr uint32_t kFormVersion = 1;

struct Header
{
    char mark[8];
    uint32_t version;
    uint32_t reserved;
    uint64_t textSize;
    uint64_t textChecksum;
    uint64_t imageSize;
    uint64_t imageChecksum;
};
static_assert(sizeof(Header) == 48, "the header's layout is the file's");

// A larger compiled form is neither written nor read: reading it and
// copying it into the tables would take twice its size of a 32-bit
// address space, and its set builds in well under a second anyway.
constexpr DWORD kMaxCompiledBytes = 64 * 1024 * 1024;

const wchar_t kCompiledSuffix[] = L".compiled";

using UniqueView = UniqueAny<const void *, &UnmapViewOfFile>;

// The matcher in the compiled form at path, mapped rather than read: its
// tables are copied out of the file's pages once. Null when there is none
// or it is not sound.
std::unique_ptr<PatternMatcher> ReadCompiled(const std::wstring &path, const std::string &text,
                                             const std::vector<std::string> &patterns)
{
    // Shared for deletion: a start-up that writes a new form may replace it.
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    if (!file || GetFileType(file.Get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.Get(), &size) ||
        size.QuadPart < LONGLONG(sizeof(Header)) || size.QuadPart > kMaxCompiledBytes)
        return nullptr;
    UniqueHandle mapping(CreateFileMappingW(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping)
        return nullptr;
    UniqueView view(MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
    if (!view)
        return nullptr;
    return MatcherFromCompiledSet(static_cast<const char *>(view.Get()),
                                  static_cast<size_t>(size.QuadPart), text, patterns);
}

// Writes a temporary file beside path, then puts it in path's place in one
// step, so that no reader ever sees half a form. Failure leaves nothing.
void WriteCompiled(const std::wstring &path, const std::string &bytes)
{
    if (bytes.size() > kMaxCompiledBytes)
        return;
    const std::wstring temporary =
        path + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
        std::to_wstring(GetTickCount()) + L".tmp";
    {
        UniqueFile file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return;
        DWORD written = 0;
        if (!WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) ||
            written != bytes.size())
        {
            file.Reset();
            DeleteFileW(temporary.c_str());
            return;
        }
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        DeleteFileW(temporary.c_str());
}

} // namespace

uint64_t ContentChecksum(const char *bytes, size_t size)
{
    // Four lanes of 32 bits, each taking every fourth word, multiplied and
    // rotated in (the engine is a 32-bit program: 64-bit products cost it
    // several multiplications); then the lanes, the tail and the length
    // are mixed together, so that trailing zeros count.
    uint32_t lanes[4] = {0x9E3779B1u, 0x85EBCA77u, 0xC2B2AE3Du, 0x27D4EB2Fu};
    size_t at = 0;
    for (; at + 16 <= size; at += 16)
    {
        uint32_t words[4];
        std::memcpy(words, bytes + at, sizeof words);
        for (int i = 0; i < 4; ++i)
        {
            uint32_t lane = lanes[i] + words[i] * 0x85EBCA77u;
            lanes[i] = ((lane << 13) | (lane >> 19)) * 0x9E3779B1u;
        }
    }
    uint64_t hash = size;
    for (uint32_t lane : lanes)
        hash = (hash ^ lane) * 0x9E3779B97F4A7C15ull;
    for (; at < size; ++at)
        hash = (hash ^ static_cast<uint8_t>(bytes[at])) * 0x100000001B3ull;
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    return hash;
}

std::string CompiledSet(const std::string &text, const std::string &image)
{
    Header header = {};
    std::memcpy(header.mark, kMark, sizeof kMark);
    header.version = kFormVersion;
    header.textSize = text.size();
    header.textChecksum = ContentChecksum(text.data(), text.size());
    header.imageSize = image.size();
    header.imageChecksum = ContentChecksum(image.data(), image.size());
    std::string bytes(reinterpret_cast<const char *>(&header), sizeof header);
    return bytes + image;
}

std::unique_ptr<PatternMatcher> MatcherFromCompiledSet(const char *compiled, size_t size,
                                                       const std::string &text,
                                                       const std::vector<std::string> &patterns)
{
    Header header;
    if (size < sizeof header)
        return nullptr;
    std::memcpy(&header, compiled, sizeof header);
    if (std::memcmp(header.mark, kMark, sizeof kMark) != 0 || header.version != kFormVersion ||
        header.textSize != text.size() ||
        header.textChecksum != ContentChecksum(text.data(), text.size()) ||
        header.imageSize != size - sizeof header)
        return nullptr;
    const char *image = compiled + sizeof header;
    if (header.imageChecksum != ContentChecksum(image, header.imageSize))
        return nullptr;
    return PatternMatcher::FromImage(image, header.imageSize, patterns);
}

std::wstring CompiledSetPath(const std::wstring &signaturePath)
{
    return signaturePath + kCompiledSuffix;
}

PatternMatcher MatcherForSignatureFile(const std::wstring &signaturePath, const std::string &text,
                                       const std::vector<std::string> &patterns)
{
    if (patterns.size() < kMinCompiledSignatures)
        return PatternMatcher(patterns);
    const std::wstring path = CompiledSetPath(signaturePath);
    try
    {
        if (std::unique_ptr<PatternMatcher> matcher = ReadCompiled(path, text, patterns))
            return std::move(*matcher);
    }
    catch (const std::bad_alloc &)
    {
        // The form's tables did not fit: building them may still.
    }
    PatternMatcher matcher(patterns);
    WriteCompiled(path, CompiledSet(text, matcher.Image()));
    return matcher;
}
