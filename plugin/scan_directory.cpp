#include "plugin/exports.h"
#include "plugin/apartment_scope.h"
#include "plugin/walk_directory.h"
#include "engine/scanner_reference.h"
#include "engine/start_engine.h"

namespace {
// Releases the scanner at the end of the call, on every path, and before
// the apartment is left.
class ScannerReleaseScope
{
public:
    ScannerReleaseScope() = default;
    ScannerReleaseScope(const ScannerReleaseScope &) = delete;
    ScannerReleaseScope &operator=(const ScannerReleaseScope &) = delete;
    ~ScannerReleaseScope() { TheScannerReference().Reset(); }
};
}

int __cdecl ScanDirectory(const char *dir)
{
    ApartmentScope apartment;
    ScannerReleaseScope scanner;

    if (!StartEngine())
        return -1;
    // A null dir names nothing to list; the engine still started and is
    // released as on every path.
    if (!dir)
        return 0;
    return WalkDirectory(dir);
}
