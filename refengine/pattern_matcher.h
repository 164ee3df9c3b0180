// Finds any of a set of byte patterns in a stream, in one pass and in time
// linear in the stream's length (Aho-Corasick), however the stream is cut
// into pieces.
//
// When every pattern is at least kMinFilteredLength bytes long, most of the
// stream is not walked byte by byte: one 4-byte block in every stride is
// looked up in a bitmap of the blocks that the patterns' first bytes hold,
// and only where a block is there, and a second bitmap of the patterns'
// first four bytes agrees, does the automaton run, from the root, at the
// starts that the block could belong to. Both bitmaps only ever say "maybe",
// never "no" for a block that a pattern holds, so nothing is missed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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
    // that ends within it (the one ending first; of those ending at one
    // byte the longest), or -1. *end, when given, is set to the offset in
    // the piece just past the match's last byte.
    int Feed(Cursor &cursor, const uint8_t *data, size_t size, size_t *end = nullptr) const;

    // The length of the longest pattern.
    size_t Longest() const { return longest_; }

    // Shorter patterns make the automaton walk every byte.
    static constexpr size_t kMinFilteredLength = 8;

private:
    static constexpr int kNone = -1;
    static constexpr size_t kBlock = 4;   // bytes per looked-up block

    struct Node
    {
        int fail = 0;
        int match = kNone;    // a pattern ending here or at a suffix of here
        int depth = 0;
        uint32_t firstEdge = 0;
        uint32_t edgeCount = 0;
    };

    int FeedPiece(Cursor &cursor, const uint8_t *data, size_t size, size_t &at) const;
    int Child(int node, uint8_t byte) const;   // kNone when the trie has none
    int Step(int state, uint8_t byte) const;
    bool Filtered() const { return window_ != 0; }

    // Runs the automaton over data[from, size) from state; stops at a match
    // (returned) or, when stopAfter >= 0, once no match in progress can have
    // started at or before stopAfter. *at and *state say where it stopped.
    int Run(int &state, const uint8_t *data, size_t from, size_t size, size_t *at,
            long long stopAfter) const;

    static uint32_t BlockAt(const uint8_t *bytes);
    static bool Test(const uint32_t *bits, unsigned shift, uint32_t block)
    {
        uint32_t bit = (block * 0x9E3779B1u) >> shift;
        return (bits[bit >> 5] >> (bit & 31)) & 1;
    }
    static void Set(std::vector<uint32_t> &bits, unsigned shift, uint32_t block)
    {
        uint32_t bit = (block * 0x9E3779B1u) >> shift;
        bits[bit >> 5] |= uint32_t(1) << (bit & 31);
    }

    size_t longest_ = 0;
    std::vector<Node> nodes_;
    std::vector<uint8_t> edgeBytes_;   // each node's edges, sorted by byte
    std::vector<int> edgeTargets_;
    std::vector<int> dense_;           // 256 moves a row, all resolved
    int denseCount_ = 0;               // nodes 0 .. denseCount_-1 have a row

    // The filter; window_ 0 when a pattern is too short for it.
    size_t window_ = 0;    // the prefix of every pattern that the blocks cover
    size_t stride_ = 0;    // window_ - kBlock + 1
    std::vector<uint32_t> blocks_;     // every block in the windows
    unsigned blockShift_ = 0;
    std::vector<uint32_t> heads_;      // every pattern's first block
    unsigned headShift_ = 0;
};
