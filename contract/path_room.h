// The longest path that the library builds and hands the engine: a
// folder's search pattern ("DIR\*") and each file's full path are at
// most this many characters, in rooms one longer for the terminating
// zero. A host that wants every file checked keeps its folder text short
// enough; an engine that predicts the library's paths builds them alike.
#pragma once

#include <cstddef>

inline constexpr size_t kMaxLibraryPathLength = 256;
