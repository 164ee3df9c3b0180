// The reference engine's kernel object: IEngineKernel. It reads its
// signature file when it is created, parses it at Initialize and reads its
// compiled form or builds the matcher.
#include "common/code_page.h"
#include "common/system_text.h"
#include "comserver/com_object.h"
#include "comserver/engine_methods.h"
#include "comserver/file_handle.h"
#include "engines/reference/compiled_set.h"
#include "engines/reference/ref_engine.h"

#include <windows.h>
#include <new>
#include <string>

namespace {

// The engine's own version; the definitions come from the signature file.
constexpr BYTE kMajorVersion = 1;
constexpr WORD kBuildNumber = 1;

// A signature file is small; a larger one is refused rather than read.
constexpr DWORD kMaxSignatureFileSize = 16 * 1024 * 1024;

const wchar_t kSignatureFileName[] = L"morl-signatures.txt";

// The text of a wide path for messages: the status text is in the ANSI
// code page, so characters it lacks show as '?'.
std::string Display(const std::wstring &path)
{
    return CodePageFromWide(CP_ACP, 0, path);
}

// The path as a user reads it: without the \\?\ that only the system needs.
std::wstring Plain(const std::wstring &path)
{
    return path.compare(0, 4, L"\\\\?\\") == 0 ? path.substr(4) : path;
}

// An ANSI message as wide text.
std::wstring Wide(const std::string &text)
{
    std::wstring wide;
    WideFromCodePage(CP_ACP, 0, text, wide);
    return wide;
}

std::string ErrorCode(DWORD error)
{
    return " (error " + std::to_string(error) + ")";
}

// What becomes of a file that cannot be read: MORL_NOT_CHECKED unset,
// empty or "report" reports it under the not-checked name; "clean" makes
// it a failed scan, as hosts count clean. Anything else is refused.
bool ReportsNotChecked(bool &report, std::string &fault)
{
    char value[16];
    DWORD length = GetEnvironmentVariableA("MORL_NOT_CHECKED", value, sizeof value);
    report = true;
    if (length == 0)
        return true;
    const std::string text = length < sizeof value ? std::string(value, length) : "";
    if (text == "report")
        return true;
    if (text == "clean")
    {
        report = false;
        return true;
    }
    fault = "MORL_NOT_CHECKED must be report or clean";
    return false;
}

// Where the signatures come from: the file that MORL_SIGNATURES names, or
// by default the one beside the engine's DLL. A variable that is set but
// unusable is a start-up failure, never a silent fall-back to the default.
bool SignatureFilePath(std::wstring &path, std::string &fault)
{
    if (ReadVariable(L"MORL_SIGNATURES", path))
    {
        if (!path.empty())
            return true;
        fault = "MORL_SIGNATURES is set but empty";
        return false;
    }
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
    {
        // Never the host's current folder: without its own folder the
        // engine has no signature file.
        std::wstring folder = EngineFolder();
        if (folder.empty())
        {
            fault = "cannot find the engine's own folder" + ErrorCode(GetLastError());
            return false;
        }
        path = folder + kSignatureFileName;
        // A path near MAX_PATH and beyond opens only in its \\?\ form.
        if (path.size() >= MAX_PATH - 12 && path.compare(0, 2, L"\\\\") != 0)
            path = L"\\\\?\\" + path;
        return true;
    }
    fault = "cannot read MORL_SIGNATURES" + ErrorCode(GetLastError());
    return false;
}

// Reads the whole file; on failure gives the reason in fault.
bool ReadWholeFile(const std::wstring &path, std::string &content, std::string &fault)
{
    const std::string shown = Display(Plain(path));
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
    {
        fault = "cannot read signature file " + shown + ErrorCode(GetLastError());
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size))
    {
        fault = "cannot read signature file " + shown + ErrorCode(GetLastError());
        return false;
    }
    if (size.QuadPart > kMaxSignatureFileSize)
    {
        fault = "signature file " + shown + " is larger than 16 MiB";
        return false;
    }
    content.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!content.empty() &&
        (!ReadFile(file.Get(), &content[0], static_cast<DWORD>(content.size()), &read,
                   nullptr) ||
         read != content.size()))
    {
        fault = "cannot read signature file " + shown + ErrorCode(GetLastError());
        return false;
    }
    return true;
}

std::vector<std::string> Patterns(const SignatureSet &set)
{
    std::vector<std::string> patterns;
    for (const Signature &signature : set.signatures)
        patterns.push_back(signature.pattern);
    return patterns;
}

class Kernel final : public ComObject<IEngineKernel>
{
public:
    Kernel()
    {
        std::wstring path;
        if (SignatureFilePath(path, pendingError_) && ReadWholeFile(path, content_, pendingError_))
        {
            shownPath_ = Display(Plain(path));
            path_ = path;
        }
    }

    HRESULT STDMETHODCALLTYPE GetVersionInfo(EngineVersionInfo *info) override
    {
        if (!info)
            return E_POINTER;
        if (!signatures_)
            return ENGINE_E_NOT_INITIALIZED;
        *info = EngineVersionInfo{};
        info->majorVersion = kMajorVersion;
        info->buildNumber = kBuildNumber;
        info->definitionsNumber = signatures_->set.definitionsNumber;
        info->definitionsLetter = signatures_->set.definitionsLetter;
        return S_OK;
    }

    // The texts stay valid as long as the kernel lives.
    HRESULT STDMETHODCALLTYPE GetErrorText(HRESULT code, const char **text) override
    {
        if (!text)
            return E_POINTER;
        if (code != 0 || pendingError_.empty())
            return startFailure_.Text(code, text);
        *text = pendingError_.c_str();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Initialize(DWORD) override
    {
        if (!pendingError_.empty())
            return E_UNEXPECTED;
        return ResultOrOutOfMemory([this] { return LoadSignatures(); });
    }

private:
    // The scanner is there once the signatures are loaded.
    HRESULT QueryOther(REFIID riid, void **out) override
    {
        if (riid == IID_IEngineScanner && signatures_)
            return CreateScanner(this, signatures_, reportNotChecked_, out);
        return E_NOINTERFACE;
    }

    HRESULT LoadSignatures()
    {
        std::string fault;
        if (!ReportsNotChecked(reportNotChecked_, fault))
            return startFailure_.Fail(ENGINE_E_BAD_SETTINGS, fault);
        SignatureParseResult parsed = ParseSignatures(content_);
        if (!parsed.ok)
        {
            std::string where = shownPath_;
            if (parsed.line)
                where += " line " + std::to_string(parsed.line);
            return startFailure_.Fail(ENGINE_E_BAD_SIGNATURES, where + ": " + parsed.message);
        }
        PatternMatcher matcher = MatcherForSignatureFile(path_, content_, Patterns(parsed.set));
        signatures_ =
            std::make_shared<const LoadedSignatures>(std::move(parsed.set), std::move(matcher));
        content_.clear();
        return S_OK;
    }

    std::wstring path_;       // the signature file
    std::string shownPath_;   // the signature file, as messages name it
    std::string content_;
    std::string pendingError_;
    StartFailure startFailure_;
    std::shared_ptr<const LoadedSignatures> signatures_;
    bool reportNotChecked_ = true;
};

} // namespace

// The long form of path, as a user knows it: an engine registered by its
// short path finds its file by that path.
std::wstring LongForm(const std::wstring &path)
{
    std::wstring longPath;
    return LongPathName(path, longPath) ? longPath : path;
}

std::wstring SignatureSetText()
{
    std::wstring path;
    std::string content, fault;
    if (!SignatureFilePath(path, fault) || !ReadWholeFile(path, content, fault))
        return Wide(fault);
    path = LongForm(path);
    SignatureParseResult parsed = ParseSignatures(content);
    if (!parsed.ok)
        return Plain(path) + L": unusable: " + Wide(parsed.message);
    return Plain(path) + L": " + std::to_wstring(parsed.set.signatures.size()) + L" signatures";
}

LoadedSignatures::LoadedSignatures(SignatureSet loaded, PatternMatcher built)
    : set(std::move(loaded)), matcher(std::move(built))
{
}

HRESULT CreateKernel(REFIID riid, void **out)
{
    return CreateObject<Kernel>(riid, out);
}
