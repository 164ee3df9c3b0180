// The report line of an infected file: of any path, in a single- or
// double-byte code page, the line names what follows the last separator,
// goes in whole or not at all, and leaves the text terminated.
#include "check.h"
#include "contract/status_texts.h"
#include "library/check_file.h"
#include "library/scanner_reference.h"
#include "fuzz/stand-in/stand_in.h"
#include "library/status_text.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

namespace {

// An engine that finds every file infected, under the name it is given.
class Scanner : public IEngineScanner
{
public:
    explicit Scanner(std::string infection, bool named) : infection_(std::move(infection)), named_(named) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **) override { return E_FAIL; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
    HRESULT STDMETHODCALLTYPE ScanFile(const char *, DWORD) override { return ENGINE_E_INFECTED; }
    HRESULT STDMETHODCALLTYPE GetInfectionName(const char **name) override
    {
        *name = named_ ? infection_.c_str() : nullptr;
        return S_OK;
    }

private:
    std::string infection_;
    bool named_;
    ULONG refs_ = 1;
};

// Where the name begins: after the last backslash that is a character of
// its own, not the second byte of a double-byte one.
size_t NameStart(const std::string &path, bool doubleByte)
{
    size_t start = 0;
    for (size_t i = 0; i < path.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c == '\\')
            start = i + 1;
        else if (doubleByte && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) &&
                 i + 1 < path.size())
            ++i;
    }
    return start;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const bool doubleByte = input.ConsumeBool();
    stand_in::SetCodePage(doubleByte ? 932 : 0);
    const bool named = input.ConsumeIntegralInRange<int>(0, 15) != 0;
    std::string infection = input.ConsumeRandomLengthString(100);
    infection = infection.substr(0, std::strlen(infection.c_str()));
    const std::string before = input.ConsumeRandomLengthString(100).c_str();
    const size_t limit = input.ConsumeIntegralInRange<size_t>(0, 600);
    std::string path = input.ConsumeRemainingBytesAsString();
    path = path.substr(0, std::strlen(path.c_str()));

    StatusText &status = TheStatusText();
    status.SetLengthLimit(StatusText::kMaxLength);
    status.Replace(before.c_str());
    status.SetLengthLimit(limit);
    const std::string old(status.Bytes(), status.Length());

    Scanner scanner(infection, named);
    scanner.AddRef();
    *TheScannerReference().Put() = &scanner;
    const FileVerdict verdict = CheckFile(path.c_str());
    TheScannerReference().Reset();

    const std::string now(status.Bytes(), status.Length());
    FUZZ_CHECK(status.Bytes()[status.Length()] == '\0', "the text ends in its zero");
    FUZZ_CHECK((verdict == FileVerdict::Infected) == named, "a named infection counts");
    const std::string line = "\n" + path.substr(NameStart(path, doubleByte)) + kInfectsSeparator + infection;
    if (named && old.size() + line.size() <= limit)
        FUZZ_CHECK(now == old + line, "the line is written whole");
    else
        FUZZ_CHECK(now == old, "or not at all");
    return 0;
}
