// The scan benchmark's native multi-pattern matcher: the reference
// engine's signatures, as literals, compiled by Hyperscan, over the files
// of a folder on one thread. Prints "NAME: SIGNATURE FOUND" for each file
// that holds one (the one ending first); with --every, each signature
// that any file holds, by its index, for checking a signature set.
#include "folder_files.h"
#include "engines/reference/signatures.h"

#include <hs.h>

#include <chrono>
#include <cstdio>
#include <set>

namespace {

struct Found
{
    bool every = false;
    int first = -1;
    std::set<unsigned> *all = nullptr;
};

int OnMatch(unsigned id, unsigned long long, unsigned long long, unsigned, void *context)
{
    Found &found = *static_cast<Found *>(context);
    if (found.every)
    {
        found.all->insert(id);
        return 0;
    }
    found.first = static_cast<int>(id);
    return 1;   // stop: the first reported ends first
}

// The signatures as literals, compiled into one database; null, with the
// reason printed, when they cannot be.
hs_database_t *CompileLiterals(const std::vector<Signature> &signatures)
{
    std::vector<const char *> literals;
    std::vector<size_t> lengths;
    std::vector<unsigned> flags, ids;
    for (size_t i = 0; i < signatures.size(); ++i)
    {
        literals.push_back(signatures[i].pattern.data());
        lengths.push_back(signatures[i].pattern.size());
        flags.push_back(HS_FLAG_SINGLEMATCH);
        ids.push_back(static_cast<unsigned>(i));
    }
    hs_database_t *database = nullptr;
    hs_compile_error_t *error = nullptr;
    if (hs_compile_lit_multi(literals.data(), flags.data(), ids.data(), lengths.data(),
                             static_cast<unsigned>(literals.size()), HS_MODE_BLOCK, nullptr,
                             &database, &error) != HS_SUCCESS)
    {
        std::fprintf(stderr, "hs_scan: %s\n", error ? error->message : "cannot compile");
        hs_free_compile_error(error);
        return nullptr;
    }
    return database;
}

// Each file of the folders or files in paths, read whole and scanned;
// the count of files infected, or -1 when one cannot be read.
int ScanFiles(const std::vector<std::string> &paths, const std::vector<Signature> &signatures,
              const hs_database_t *database, hs_scratch_t *scratch, Found &found)
{
    std::vector<char> bytes;
    int infected = 0;
    for (const std::string &folder : paths)
        for (const std::string &path : FolderFiles(folder))
        {
            if (!ReadWhole(path, bytes))
            {
                std::fprintf(stderr, "hs_scan: cannot read %s\n", path.c_str());
                return -1;
            }
            found.first = -1;
            hs_scan(database, bytes.data(), static_cast<unsigned>(bytes.size()), 0, scratch,
                    OnMatch, &found);
            if (found.first >= 0)
            {
                ++infected;
                std::printf("%s: %s FOUND\n", BaseName(path).c_str(),
                            signatures[found.first].name.c_str());
            }
        }
    return infected;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: hs_scan SIGNATURES FOLDER... [--every]\n");
        return 2;
    }
    bool every = std::string(argv[argc - 1]) == "--every";
    SignatureParseResult parsed = ParseSignatures(ReadText(argv[1]));
    if (!parsed.ok)
    {
        std::fprintf(stderr, "hs_scan: %s: line %u: %s\n", argv[1], parsed.line, parsed.message.c_str());
        return 2;
    }
    const std::vector<Signature> &signatures = parsed.set.signatures;
    hs_database_t *database = CompileLiterals(signatures);
    if (!database)
        return 2;
    hs_scratch_t *scratch = nullptr;
    if (hs_alloc_scratch(database, &scratch) != HS_SUCCESS)
        return 2;

    std::vector<std::string> paths;
    for (int a = 2; a < argc; ++a)
        if (std::string(argv[a]) != "--every")
            paths.push_back(argv[a]);
    std::set<unsigned> all;
    Found found;
    found.every = every;
    found.all = &all;
    int infected = ScanFiles(paths, signatures, database, scratch, found);
    if (infected >= 0)
        for (unsigned id : all)
            std::printf("%u\n", id);
    hs_free_scratch(scratch);
    hs_free_database(database);
    return infected < 0 ? 2 : infected > 0 ? 1 : 0;
}
