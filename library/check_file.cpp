#include "library/check_file.h"
#include "contract/engine_contract.h"
#include "contract/status_texts.h"
#include "library/scanner_reference.h"
#include "library/status_text.h"

#include <windows.h>
#include <cstring>

namespace {
// What follows the last backslash. In a double-byte code page the second
// byte of a character may be 0x5C too; such a byte is part of the name,
// not a separator. In single-byte code pages this is the last 0x5C byte.
const char *FileNamePart(const char *path)
{
    const char *part = path;
    for (const char *p = path; *p; ++p)
    {
        if (*p == '\\')
            part = p + 1;
        else if (static_cast<BYTE>(*p) >= 0x80 && IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1])
            ++p;   // lead bytes are never ASCII
    }
    return part;
}

// Appends the line whole or not at all: when the text cannot grow by the
// whole line, it is left as it was.
void AppendReportLine(const char *fileName, const char *infection)
{
    StatusText &status = TheStatusText();
    size_t fileNameLength = std::strlen(fileName);
    size_t infectionLength = std::strlen(infection);
    size_t fixed = 1 + (sizeof kInfectsSeparator - 1);
    if (fileNameLength > SIZE_MAX - fixed - infectionLength)
        return;
    if (!status.Reserve(fixed + fileNameLength + infectionLength))
        return;
    status.Append("\n");
    status.Append(fileName);
    status.Append(kInfectsSeparator);
    status.Append(infection);
}
}

FileVerdict CheckFile(const char *path)
{
    IEngineScanner *scanner = TheScannerReference().Get();
    if (scanner->ScanFile(path, 0) != ENGINE_E_INFECTED)
        return FileVerdict::NothingReported;

    const char *infection = nullptr;
    scanner->GetInfectionName(&infection);
    if (!infection)
        return FileVerdict::NothingReported;

    // The engine's verdict stands even when the line cannot be written.
    AppendReportLine(FileNamePart(path), infection);
    return FileVerdict::Infected;
}
