// Finds any of a set of byte patterns in a stream, in one pass and in time
// linear in the stream's length (Aho-Corasick), however the stream is cut
// into pieces.
//
// When every pattern is at least kMinFilteredLength bytes long, most of the
// stream is not walked byte by byte. Each pattern has a window of
// consecutive 8-byte blocks, chosen where its bytes are rarest in ordinary
// files. One block in every stride of the stream is looked up in a bitmap
// of all the windows' blocks; where it is there, a table of those blocks
// gives the patterns and places that hold it, each with a second word of
// its pattern, and only where one of those words agrees with the stream
// does the automaton walk the bytes of the starts that the block could
// belong to. The look-ups only ever say "maybe", never "no" for a pattern
// that is there, so nothing is missed. The automaton never goes back: a
// walk goes on from where the last one stopped when that lies among the
// starts it is for, so no byte is walked twice.
//
// What bounds the cost: a look-up in the tables compares a few candidates
// at most (a slot with more is left to the automaton), and the tables'
// work is held to a budget that grows with the bytes passed; where they
// spend it (runs of a block many windows share, long partial matches) the
// automaton walks on for a stretch without them. So the filter costs at
// most a small share more than the automaton walking every byte, whatever
// the patterns and the stream hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class PatternMatcher
{
public:
    // kEveryByte walks every byte with the automaton: the plain form, for
    // comparisons.
    enum class Walk
    {
        kSkipping,
        kEveryByte,
    };

    explicit PatternMatcher(const std::vector<std::string> &patterns, Walk walk = Walk::kSkipping);

    // Where a scan of one stream stands between pieces, and what it has
    // cost so far: bytes the automaton walked, and the tables' work in
    // about the cost of one automaton step a unit.
    struct Cursor
    {
        int state = 0;
        unsigned long long walked = 0;
        unsigned long long tableWork = 0;
    };

    // Feeds the next piece of the stream; returns the index of a pattern
    // that ends within it (the one ending first; of those ending at one
    // byte the longest), or -1. *end, when given, is set to the offset in
    // the piece just past the match's last byte.
    int Feed(Cursor &cursor, const uint8_t *data, size_t size, size_t *end = nullptr) const;

    // The length of the longest pattern.
    size_t Longest() const { return longest_; }

    // The matcher's tables as bytes, for a compiled form kept on disk.
    std::string Image() const;
    // The matcher that image holds, when it is one of this build's images
    // for these patterns: every number in it within what its use needs, so
    // that no stream can make it read outside its tables or loop; and
    // every pattern's path through the trie there. Null otherwise. The
    // image is untrusted input: a checksum of the bytes it was built from
    // is its caller's to check.
    static std::unique_ptr<PatternMatcher> FromImage(const char *image, size_t size,
                                                     const std::vector<std::string> &patterns);

    // Shorter patterns make the automaton walk every byte.
    static constexpr size_t kMinFilteredLength = 8;
    // Longer patterns are refused (std::length_error).
    static constexpr size_t kMaxPatternLength = 65535;

private:
    PatternMatcher() = default;
    class ImageReader;
    // FromImage's phases: the fixed fields, the tables, what they hold.
    bool ReadFields(ImageReader &in);
    bool ReadTables(ImageReader &in);
    bool ImageIsSound(const std::vector<std::string> &patterns) const;

    static constexpr int kNone = -1;
    static constexpr size_t kBlock = 8;   // bytes per looked-up block
    // The longest window: longer windows mean longer strides but fuller
    // bitmaps, and fewer places in a short pattern to put them.
    static constexpr size_t kMaxWindow = 16;
    // How far into its pattern a window may begin: the further, the more bytes
    // before a block that the automaton walks when the block is found.
    static constexpr size_t kMaxOffset = 48;

    // 16 bytes: 10,000 patterns of 1 KiB make ten million of them.
    struct Node
    {
        int fail = 0;
        int match = kNone;    // a pattern ending here or at a suffix of here
        uint32_t firstEdge = 0;
        uint16_t edgeCount = 0;
        uint16_t depth = 0;
    };

    // A pattern that holds a window's block: where the block lies in it,
    // its first bytes, `verified` of them, in prefixes_, and the rarest 8
    // of those, `rare` at `rareAt`, compared first.
    struct Candidate
    {
        uint32_t prefixAt;
        uint32_t verified;
        uint32_t blockAt;
        uint32_t rareAt;
        uint64_t rare;
    };

    // Where, from a block, the second word of a candidate may lie: one of
    // them lies within any pattern of 16 bytes or more, whichever of its
    // window's blocks it is. kNoNeighbour: none, for patterns too short.
    static constexpr int kNeighbours[] = {-8, -4, 4, 8};
    static constexpr unsigned kNeighbourCount = 4;
    static constexpr unsigned kNoNeighbour = kNeighbourCount;

    // The candidates of one block whose neighbour holds one word.
    struct WordSlot
    {
        uint64_t block = 0;
        uint64_t word = 0;
        uint32_t neighbour = 0;
        uint32_t first = 0;
        uint32_t count = 0;   // 0: an empty slot
        // The padding as a field, so that an image holds no stray bytes of
        // the memory the slot was built in.
        uint32_t unused = 0;
    };
    static_assert(std::has_unique_object_representations_v<WordSlot>, "no padding");

    static bool ReadWordSlots(ImageReader &in, std::vector<WordSlot> &words);
    int FeedPiece(Cursor &cursor, const uint8_t *data, size_t size, size_t &at) const;
    // FeedPiece's work on the automaton's state, with what it costs added
    // to walkedBytes and work.
    int FilterPiece(int &state, const uint8_t *data, size_t size, size_t &at,
                    unsigned long long &walkedBytes, unsigned long long &work) const;
    int Child(int node, uint8_t byte) const;   // kNone when the trie has none
    int Step(int state, uint8_t byte) const;
    bool Filtered() const { return window_ != 0; }

    // Runs the automaton over data[from, size) from state; stops at a match
    // (returned) or, when stopAfter >= 0, once no match in progress can have
    // started at or before stopAfter. *at and *state say where it stopped.
    // Adds the bytes it walks to *walked.
    int Run(int &state, const uint8_t *data, size_t from, size_t size, size_t *at,
            long long stopAfter, unsigned long long *walked) const;

    void ChooseWindows(const std::vector<std::string> &patterns);
    // Whether a pattern's candidate for the block at data[p] agrees with
    // the piece, as far as the piece reaches: kMaybe when one does; of the
    // two that say no, kNoEntry when the tables hold no candidate for the
    // block and the words around it at all.
    enum class Verdict
    {
        kNoEntry,
        kNoCandidate,
        kMaybe,
    };
    // Adds its work to *work.
    Verdict MayMatchAt(const uint8_t *data, size_t size, size_t p, unsigned long long *work) const;
    // MayMatchAt's parts: the slot of a block with the word at a
    // neighbour, and whether one of its candidates agrees.
    const WordSlot *FindSlot(uint64_t block, unsigned neighbour, uint64_t word,
                             unsigned long long *work) const;
    Verdict CompareCandidates(const WordSlot &slot, const uint8_t *data, size_t size, size_t p,
                              unsigned long long *work) const;

    // FilterPiece's phases, on where its walk stands (defined with them).
    struct FilterState;
    enum class Follow;
    int FollowCarried(int &state, const uint8_t *data, size_t size, size_t &pos,
                      unsigned long long &walkedBytes) const;
    unsigned LookUpBlocks(const uint8_t *data, size_t size, size_t &p) const;
    Follow JudgeBlock(FilterState &s, const uint8_t *data, size_t size, size_t q,
                      unsigned long long &work) const;
    int WalkFor(FilterState &s, Follow how, const uint8_t *data, size_t size, size_t q, size_t &at,
                unsigned long long &walkedBytes) const;

    static uint64_t BlockAt(const uint8_t *bytes);
    static uint32_t Hash(uint64_t block)
    {
        uint32_t low = static_cast<uint32_t>(block);
        uint32_t high = static_cast<uint32_t>(block >> 32);
        return (low ^ (high * 0x85EBCA6Bu)) * 0x9E3779B1u;
    }
    static uint32_t MaskHash(uint64_t block) { return Hash(block) * 0x2C1B3C6Du; }
    static uint32_t WordHash(uint64_t block, unsigned neighbour, uint64_t word)
    {
        return Hash(block ^ (word * 0x9E3779B97F4A7C15ull) ^ neighbour);
    }
    // The two bits of a block's word in blocks_, from the low bits of its
    // hash; the high bits choose the word. Words of 32 bits: the engine is
    // a 32-bit program.
    static uint32_t BlockBits(uint32_t hash)
    {
        return (uint32_t(1) << (hash & 31)) | (uint32_t(1) << ((hash >> 5) & 31));
    }
    static unsigned Test(const uint32_t *words, unsigned shift, uint64_t block)
    {
        const uint32_t hash = Hash(block);
        const uint32_t bits = BlockBits(hash);
        return (words[hash >> shift] & bits) == bits;
    }

    // The constructor's phases: the trie (MakeTrie, LinkTrie), then the
    // filter (ChooseWindows).
    struct Lengths
    {
        size_t shortest = 0;   // of the patterns not empty; 0: none
        size_t longest = 0;
    };
    static Lengths LengthsOf(const std::vector<std::string> &patterns);
    void MakeTrie(const std::vector<std::string> &patterns, const std::vector<size_t> &sorted);
    void LinkTrie();
    void AddDenseRow(size_t node);
    void LinkChildren(size_t node);
    class BlockCounts;
    struct WindowEntry;
    std::vector<WindowEntry> WindowEntries(const std::vector<std::string> &patterns);
    size_t WindowOffset(const std::string &pattern, const std::vector<unsigned> &rarity,
                        const uint32_t *seen, double perPlace) const;
    Candidate AddPrefix(const std::string &pattern, const std::vector<unsigned> &rarity);
    void AddWindowEntries(const std::string &pattern, const std::vector<unsigned> &rarity,
                          size_t offset, const Candidate &candidate,
                          std::vector<WindowEntry> &entries) const;
    static void FileUnderRarestNeighbour(const std::string &pattern,
                                         const std::vector<unsigned> &rarity, size_t at,
                                         WindowEntry &entry);
    void FillBlockFilter(const std::vector<WindowEntry> &entries);
    void SizeTables(const std::vector<WindowEntry> &entries);
    void FileEntries(const std::vector<WindowEntry> &entries);
    // The log2 of the slots' table's size for that many slots in use.
    static unsigned WordTableLog(size_t slots);

    // What sound tables hold, built or read (ImageIsSound): the trie's
    // structure, each pattern's path through it, and the filter's tables.
    bool TrieIsSound(size_t patternCount) const;
    bool SpellsEvery(const std::vector<std::string> &patterns) const;
    bool FilterIsSound(size_t shortest) const;

    size_t longest_ = 0;
    std::vector<Node> nodes_;
    // By node: the byte of the edge into it. A node's children are the
    // nodes firstEdge .. firstEdge + edgeCount - 1, in the order of their
    // bytes.
    std::vector<uint8_t> edgeBytes_;
    std::vector<int> dense_;           // 256 moves a row, all resolved
    int denseCount_ = 0;               // nodes 0 .. denseCount_-1 have a row

    // The filter; window_ 0 when a pattern is too short for it or the
    // automaton is to walk every byte.
    size_t window_ = 0;       // bytes of each pattern that its blocks cover
    size_t stride_ = 0;       // window_ - kBlock + 1: blocks in a window
    size_t offsetMin_ = 0;    // where in their patterns the windows begin
    size_t offsetMax_ = 0;
    std::vector<uint32_t> blocks_;     // a filter of every block in the windows
    unsigned blockShift_ = 0;
    static constexpr unsigned kMaxBlockLog = 21;   // its size in bits, at most
    // By a second hash of a block, the neighbours that the candidates of
    // the blocks with that hash are filed under, a bit each.
    std::vector<uint8_t> neighbourMasks_;
    unsigned maskShift_ = 0;
    static constexpr unsigned kMaxMaskLog = 17;
    std::vector<WordSlot> words_;      // by block, neighbour and word
    unsigned wordShift_ = 0;
    std::vector<uint32_t> wordBits_;   // a filter of the same, as blocks_ is
    unsigned wordBitShift_ = 0;
    static constexpr unsigned kMaxWordBitLog = 20;
    std::vector<Candidate> candidates_;
    std::string prefixes_;
};
