// The compiled form of a signature set: the matcher's tables, kept beside
// the signature file as <file>.compiled so that the next start-up reads
// them instead of building them. The text file always decides: a
// compiled form counts only when it was made by this build from the very
// bytes of the text file (their length and checksum are in its header)
// and its tables pass every check; anything else is ignored and the
// tables are built from the text again.
#pragma once

#include "engines/reference/pattern_matcher.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Sets smaller than this build faster than a compiled form is read: none
// is kept for them.
constexpr size_t kMinCompiledSignatures = 1000;

// A checksum of bytes, to tell a compiled form's source and its own
// bytes from any others by accident (not against a forger: whoever can
// write the compiled form beside the text file can write the text file).
uint64_t ContentChecksum(const char *bytes, size_t size);

// The compiled form of a matcher's image, built from the signature file's
// text.
std::string CompiledSet(const std::string &text, const std::string &image);

// The matcher in compiled, when that is a sound compiled form of text and
// its patterns; null otherwise.
std::unique_ptr<PatternMatcher> MatcherFromCompiledSet(const char *compiled, size_t size,
                                                       const std::string &text,
                                                       const std::vector<std::string> &patterns);
inline std::unique_ptr<PatternMatcher> MatcherFromCompiledSet(
    const std::string &compiled, const std::string &text, const std::vector<std::string> &patterns)
{
    return MatcherFromCompiledSet(compiled.data(), compiled.size(), text, patterns);
}

// Where the compiled form of a signature file lives.
std::wstring CompiledSetPath(const std::wstring &signaturePath);

// The matcher for a signature file's text and patterns: read from its
// compiled form when that is sound, else built, and then its compiled
// form written (beside the file, replaced in one step; where it cannot be
// written, as in a folder the user may not write to, the matcher is
// simply built again next time).
PatternMatcher MatcherForSignatureFile(const std::wstring &signaturePath, const std::string &text,
                                       const std::vector<std::string> &patterns);
