// Finds any of a set of byte patterns in a stream, in one pass and in time
// linear in the stream's length (Aho-Corasick), however the stream is cut
// into pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class PatternMatcher
{
public:
    explicit PatternMatcher(const std::vector<std::string> &patterns);

    // Where a scan of one stream stands between pieces.
    struct Cursor
    {
        int state = 0;
    };

    // Feeds the next piece of the stream; returns the index of a pattern
    // that ends within it (the one ending first), or -1.
    int Feed(Cursor &cursor, const uint8_t *data, size_t size) const;

private:
    struct Node
    {
        std::vector<std::pair<uint8_t, int>> next;   // sorted by byte
        int fail = 0;
        int match = -1;   // a pattern ending here or at a suffix of here
    };

    int Child(int node, uint8_t byte) const;

    std::vector<Node> nodes_;
    int rootNext_[256];   // the root's moves, all 256 resolved
};
