#include "engines/reference/pattern_matcher.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

// Nodes this shallow get a full row of 256 moves: the root and its
// children, where a walk over ordinary data spends nearly all its steps.
constexpr int kDenseDepth = 2;

// How many of a candidate's first bytes are compared with the stream
// before the automaton is asked: enough to cover any window.
constexpr size_t kVerifyLength = 80;

// How many blocks, one stride apart, are looked up at once.
constexpr unsigned kBatch = 8;

// How far the automaton walks on past a block without the tables: when it
// is deep in a match (kVerifyLength bytes or more), whose starts the
// tables' candidates could not tell apart, and when the tables have spent
// their budget. The blocks of the starts it passes need no look-up.
// Where the tables spend their budget again soon after a walk-on, the next
// walks on twice as far, up to kMaxWalkOn.
constexpr size_t kWalkOn = 1024;
constexpr size_t kMaxWalkOn = 64 * 1024;

// How many candidates one look-up in the tables compares with the stream
// at most: where more share a block and word (a window many patterns
// share), the automaton confirms them all at once.
constexpr uint32_t kMaxCompared = 4;

// The tables' budget, in units of about one automaton step: kTableAllowance
// at first, and one more for every kBytesPerUnit bytes passed. Spent, it
// has the automaton walk on, so that the tables never cost more than a
// quarter of the walk they spare; the allowance lets a burst of look-ups
// in ordinary files (padding, headers) pass without a walk-on. What their parts cost: a slot probed, a
// candidate compared (and its first bytes, kBytesPerCompareUnit a unit),
// a walk begun.
constexpr unsigned long long kTableAllowance = 1024;
constexpr size_t kBytesPerUnit = 4;
constexpr unsigned kProbeWork = 2;
constexpr unsigned kCandidateWork = 2;
constexpr unsigned kBytesPerCompareUnit = 16;
constexpr unsigned kRunWork = 4;

// How rare each byte is in ordinary files, in quarter bits (-4 log2 of its
// share): measured over Windows DLLs, three parts, and manual pages, one.
// A byte that repeats the one before is far more common than its share
// says (runs of zeros, of 0xFF, of padding): it counts a quarter.
constexpr uint8_t kByteRarity[256] = {
    9, 21, 23, 25, 24, 23, 26, 33, 29, 33, 25, 33, 32, 35, 36, 34,
    32, 35, 37, 33, 33, 37, 38, 38, 35, 37, 38, 38, 37, 40, 39, 39,
    20, 36, 32, 39, 30, 39, 37, 38, 35, 38, 40, 40, 34, 28, 28, 38,
    33, 35, 34, 36, 37, 37, 39, 40, 37, 37, 36, 38, 36, 35, 39, 39,
    35, 30, 33, 31, 28, 29, 34, 35, 34, 27, 39, 37, 32, 33, 33, 33,
    29, 39, 28, 29, 29, 34, 36, 37, 36, 37, 42, 39, 25, 38, 41, 26,
    40, 23, 31, 26, 27, 20, 26, 29, 28, 23, 38, 36, 25, 27, 24, 23,
    27, 37, 24, 24, 21, 27, 33, 34, 35, 32, 40, 40, 40, 41, 41, 40,
    38, 43, 41, 36, 39, 36, 43, 43, 41, 32, 43, 34, 43, 36, 44, 44,
    35, 35, 44, 43, 42, 42, 44, 43, 41, 44, 44, 44, 41, 44, 42, 36,
    40, 43, 44, 44, 42, 44, 44, 45, 42, 45, 43, 44, 42, 43, 44, 44,
    41, 44, 44, 44, 40, 42, 41, 42, 40, 44, 43, 43, 42, 43, 44, 44,
    35, 41, 41, 39, 41, 41, 41, 35, 41, 42, 44, 44, 42, 44, 43, 43,
    40, 44, 40, 43, 42, 45, 43, 43, 40, 41, 44, 43, 42, 43, 44, 42,
    39, 44, 44, 44, 39, 41, 44, 44, 38, 40, 43, 42, 39, 44, 44, 44,
    39, 44, 43, 42, 42, 43, 41, 43, 41, 44, 43, 43, 40, 42, 39, 27,
};

// How rare each byte of a pattern is where it stands, in quarter bits, as
// prefix sums: rarity[b] - rarity[a] is that of bytes a .. b-1.
std::vector<unsigned> PrefixRarity(const std::string &pattern)
{
    std::vector<unsigned> sums(pattern.size() + 1);
    for (size_t i = 0; i < pattern.size(); ++i)
    {
        uint8_t byte = static_cast<uint8_t>(pattern[i]);
        unsigned rarity = kByteRarity[byte];
        if (i > 0 && pattern[i - 1] == pattern[i])
            rarity /= 4;
        sums[i + 1] = sums[i] + rarity;
    }
    return sums;
}

// The share of places in ordinary files that bytes of the given rarity
// are expected at.
double Share(unsigned quarterBits)
{
    static const double kQuarters[4] = {1.0, 0.84089641525371454, 0.70710678118654757,
                                        0.59460355750136051};   // 2^(-q/4), q = 0..3
    return std::ldexp(kQuarters[quarterBits & 3], -static_cast<int>(quarterBits >> 2));
}

// The indexes of the patterns that are not empty, in the order of their
// bytes; equal patterns by index, so that the first of them owns their
// node. An empty pattern never matches.
std::vector<size_t> SortedPatterns(const std::vector<std::string> &patterns)
{
    std::vector<size_t> sorted;
    for (size_t p = 0; p < patterns.size(); ++p)
        if (!patterns[p].empty())
            sorted.push_back(p);
    std::sort(sorted.begin(), sorted.end(), [&patterns](size_t a, size_t b) {
        int order = patterns[a].compare(patterns[b]);
        return order != 0 ? order < 0 : a < b;
    });
    return sorted;
}

// How many bytes pattern shares with the start of previous (none when null).
size_t CommonPrefix(const std::string *previous, const std::string &pattern)
{
    size_t common = 0;
    while (previous && common < pattern.size() && common < previous->size() &&
           pattern[common] == (*previous)[common])
        ++common;
    return common;
}

// The number of the first node at each depth of the trie of the sorted
// patterns, numbered breadth first from the root's 0; the entry one past
// the deepest counts all the nodes. Each pattern adds the nodes past its
// common prefix with the one before.
std::vector<uint32_t> FirstNodeAtDepth(const std::vector<std::string> &patterns,
                                       const std::vector<size_t> &sorted, size_t longest)
{
    std::vector<uint32_t> first(longest + 2, 0);   // first the count at each depth
    first[0] = 1;
    const std::string *previous = nullptr;
    for (size_t p : sorted)
    {
        for (size_t depth = CommonPrefix(previous, patterns[p]); depth < patterns[p].size(); ++depth)
            ++first[depth + 1];
        previous = &patterns[p];
    }
    uint32_t total = 0;
    for (uint32_t &count : first)
    {
        const uint32_t here = count;
        count = total;
        total += here;
    }
    return first;
}

// Sorts values by their high 32 bits, by radix, 11 bits a pass: a
// comparison sort costs far more.
void SortByHighHalf(std::vector<uint64_t> &values)
{
    std::vector<uint64_t> other(values.size());
    for (unsigned shift = 32; shift < 64; shift += 11)
    {
        size_t starts[2048] = {};
        for (uint64_t value : values)
            ++starts[(value >> shift) & 2047];
        size_t sum = 0;
        for (size_t &start : starts)
        {
            const size_t count = start;
            start = sum;
            sum += count;
        }
        for (uint64_t value : values)
            other[starts[(value >> shift) & 2047]++] = value;
        values.swap(other);
    }
}

// The log2 of a table's size: the least from `least` on at which the size
// reaches `needed`, and never more than `most`.
unsigned TableLog(unsigned least, unsigned most, size_t needed)
{
    unsigned log = least;
    while (log < most && (size_t(1) << log) < needed)
        ++log;
    return log;
}

} // namespace

uint64_t PatternMatcher::BlockAt(const uint8_t *bytes)
{
    uint64_t block;
    std::memcpy(&block, bytes, sizeof block);
    return block;
}

int PatternMatcher::Child(int node, uint8_t byte) const
{
    const Node &n = nodes_[node];
    const uint8_t *bytes = edgeBytes_.data() + n.firstEdge;
    if (n.edgeCount <= 8)
    {
        for (uint32_t i = 0; i < n.edgeCount; ++i)
            if (bytes[i] == byte)
                return static_cast<int>(n.firstEdge + i);
        return kNone;
    }
    const uint8_t *found = std::lower_bound(bytes, bytes + n.edgeCount, byte);
    if (found != bytes + n.edgeCount && *found == byte)
        return static_cast<int>(n.firstEdge + (found - bytes));
    return kNone;
}

int PatternMatcher::Step(int state, uint8_t byte) const
{
    // A failure link always leads to a shallower node, so this ends at a
    // dense row at the latest.
    for (;;)
    {
        if (state < denseCount_)
            return dense_[static_cast<size_t>(state) * 256 + byte];
        int child = Child(state, byte);
        if (child >= 0)
            return child;
        state = nodes_[state].fail;
    }
}

PatternMatcher::Lengths PatternMatcher::LengthsOf(const std::vector<std::string> &patterns)
{
    Lengths lengths;
    for (const std::string &pattern : patterns)
    {
        lengths.longest = std::max(lengths.longest, pattern.size());
        if (!pattern.empty())
            lengths.shortest =
                lengths.shortest ? std::min(lengths.shortest, pattern.size()) : pattern.size();
    }
    return lengths;
}

// The patterns are added to the trie (MakeTrie), the moves between its
// nodes made (LinkTrie), then the filter's windows chosen and its tables
// filled (ChooseWindows). A debug build checks what each leaves as an
// image's tables are checked.
PatternMatcher::PatternMatcher(const std::vector<std::string> &patterns, Walk walk)
{
    const Lengths lengths = LengthsOf(patterns);
    if (lengths.longest > kMaxPatternLength)
        throw std::length_error("a pattern longer than the matcher takes");
    longest_ = lengths.longest;
    MakeTrie(patterns, SortedPatterns(patterns));
    LinkTrie();
    assert(TrieIsSound(patterns.size()) && SpellsEvery(patterns));
    if (walk == Walk::kSkipping && lengths.shortest >= kMinFilteredLength)
    {
        window_ = std::min(lengths.shortest, kMaxWindow);
        stride_ = window_ - kBlock + 1;
        ChooseWindows(patterns);
    }
    assert(FilterIsSound(lengths.shortest));
}

// The trie's nodes are made in the order of the sorted patterns, each past
// the common prefix with the pattern before, which is depth first with
// children in the order of their bytes. Within one depth that is the order
// of a walk breadth first, so a count of the nodes at each depth numbers
// them breadth first: the shallow ones, where a walk spends nearly all its
// steps, lie together in memory, the dense rows belong to the first
// numbers, and each node's children are consecutive numbers. A first pass
// counts, the second makes the nodes in their places, with nothing kept
// beside them. Each pattern's last node reports it, or the first pattern
// equal to it.
void PatternMatcher::MakeTrie(const std::vector<std::string> &patterns,
                              const std::vector<size_t> &sorted)
{
    std::vector<uint32_t> next = FirstNodeAtDepth(patterns, sorted, longest_);
    nodes_.resize(next.back());
    edgeBytes_.resize(next.back());
    std::vector<uint32_t> path(1, 0);   // the nodes of the pattern before, by depth
    const std::string *previous = nullptr;
    for (size_t p : sorted)
    {
        const std::string &pattern = patterns[p];
        path.resize(CommonPrefix(previous, pattern) + 1);
        for (size_t depth = path.size() - 1; depth < pattern.size(); ++depth)
        {
            const uint32_t number = next[depth + 1]++;
            nodes_[number].depth = static_cast<uint16_t>(depth + 1);
            edgeBytes_[number] = static_cast<uint8_t>(pattern[depth]);
            Node &parent = nodes_[path[depth]];
            if (parent.edgeCount++ == 0)
                parent.firstEdge = number;
            path.push_back(number);
        }
        int &match = nodes_[path[pattern.size()]].match;
        if (match == kNone)
            match = static_cast<int>(p);
        previous = &pattern;
    }
}

// The moves, node by node in the order of their numbers, breadth first, so
// that each node's failure link leads to a shallower node whose moves are
// made: the dense rows, the children's failure links (the longest proper
// suffix in the trie) and the matches they inherit through them.
void PatternMatcher::LinkTrie()
{
    for (size_t n = 0; n < nodes_.size(); ++n)
    {
        if (nodes_[n].depth < kDenseDepth)
            AddDenseRow(n);
        LinkChildren(n);
    }
}

// Node n's 256 moves, all resolved. The nodes this shallow are the first
// numbers, so its row is the next one.
void PatternMatcher::AddDenseRow(size_t n)
{
    denseCount_ = static_cast<int>(n) + 1;
    dense_.resize(dense_.size() + 256);
    assert(dense_.size() == static_cast<size_t>(denseCount_) * 256);
    int *row = &dense_[n * 256];
    const int fail = nodes_[n].fail;
    for (int byte = 0; byte < 256; ++byte)
    {
        int child = Child(static_cast<int>(n), static_cast<uint8_t>(byte));
        row[byte] = child >= 0 ? child : n == 0 ? 0 : Step(fail, static_cast<uint8_t>(byte));
    }
}

// The failure links of node n's children, each shallower than the child,
// and the matches the children inherit through them.
void PatternMatcher::LinkChildren(size_t n)
{
    const Node &node = nodes_[n];
    for (uint32_t e = 0; e < node.edgeCount; ++e)
    {
        Node &child = nodes_[node.firstEdge + e];
        child.fail = n == 0 ? 0 : Step(node.fail, edgeBytes_[node.firstEdge + e]);
        if (child.match == kNone)
            child.match = nodes_[child.fail].match;
    }
}

// How often each block a window may hold turns up among those of all the
// patterns: the patterns are a sample of the files they were cut from.
// Only the places within the first `reach` bytes of each are counted, so
// that long patterns cost no more than short ones.
class PatternMatcher::BlockCounts
{
public:
    BlockCounts(const std::vector<std::string> &patterns, size_t reach)
        : first_(patterns.size() + 1)
    {
        std::vector<uint64_t> places = HashedPlaces(patterns, reach);
        SortByHighHalf(places);
        CountRuns(places);
    }

    // By place in pattern p (where a block of 8 bytes begins, within the
    // reach), how many places of all patterns hold its block.
    const uint32_t *Of(size_t p) const { return counts_.data() + first_[p]; }
    size_t Places() const { return places_; }

private:
    // Each place as its block's hash above its index in counts_, which it
    // makes room for: two blocks of one hash count as one, which only
    // makes an estimate a little high.
    std::vector<uint64_t> HashedPlaces(const std::vector<std::string> &patterns, size_t reach)
    {
        std::vector<uint64_t> places;
        for (size_t p = 0; p < patterns.size(); ++p)
        {
            first_[p] = static_cast<uint32_t>(counts_.size());
            const std::string &pattern = patterns[p];
            const size_t length = std::min(pattern.size(), reach);
            const size_t blocks = length >= kBlock ? length - kBlock + 1 : 0;
            const uint8_t *bytes = reinterpret_cast<const uint8_t *>(pattern.data());
            for (size_t at = 0; at < blocks; ++at)
                places.push_back(uint64_t(Hash(BlockAt(bytes + at))) << 32 |
                                 (counts_.size() + at));
            counts_.resize(counts_.size() + blocks, 0);
        }
        first_[patterns.size()] = static_cast<uint32_t>(counts_.size());
        return places;
    }

    // The places sorted by hash: each run of one hash gives the count of
    // each place in it.
    void CountRuns(const std::vector<uint64_t> &places)
    {
        for (size_t i = 0; i < places.size();)
        {
            size_t end = i;
            while (end < places.size() && places[end] >> 32 == places[i] >> 32)
                ++end;
            for (size_t k = i; k < end; ++k)
                counts_[static_cast<uint32_t>(places[k])] = static_cast<uint32_t>(end - i);
            i = end;
        }
        places_ = places.size();
    }

    std::vector<uint32_t> first_;
    std::vector<uint32_t> counts_;
    size_t places_ = 0;
};

// One block of a pattern's window, as the tables file it: under the block
// and the word at one of kNeighbours from it, with its candidate.
struct PatternMatcher::WindowEntry
{
    uint64_t block;
    unsigned neighbour;   // index in kNeighbours, or kNoNeighbour
    uint64_t word;
    Candidate candidate;

    bool SharesSlot(const WindowEntry &other) const
    {
        return block == other.block && neighbour == other.neighbour && word == other.word;
    }
};

void PatternMatcher::ChooseWindows(const std::vector<std::string> &patterns)
{
    std::vector<WindowEntry> entries = WindowEntries(patterns);
    // Every pattern's window lies inside it, offsetMin_ to offsetMax_ bytes
    // in, at most kMaxOffset; each of its stride_ blocks has an entry.
    assert(offsetMin_ <= offsetMax_ && offsetMax_ <= kMaxOffset);
    FillBlockFilter(entries);

    // The tables: by block, the neighbours that its candidates are filed
    // under; and for each block and neighbour's word, its candidates, with
    // a bitmap of the same in front. Sorted, the entries of each slot lie
    // together.
    std::sort(entries.begin(), entries.end(), [](const WindowEntry &a, const WindowEntry &b) {
        return a.block != b.block ? a.block < b.block
               : a.neighbour != b.neighbour ? a.neighbour < b.neighbour
                                            : a.word < b.word;
    });
    SizeTables(entries);
    FileEntries(entries);
}

// Each pattern's window is where the expected share of places that its
// blocks turn up in, which is what the bitmap lets through, is least.
// Each of its blocks makes a candidate, filed under the block and the
// rarest 8 bytes of the pattern at one of kNeighbours from it.
std::vector<PatternMatcher::WindowEntry> PatternMatcher::WindowEntries(
    const std::vector<std::string> &patterns)
{
    std::vector<WindowEntry> entries;
    offsetMin_ = kMaxOffset;
    const BlockCounts counts(patterns, kMaxOffset + kMaxWindow);
    const double perPlace = 1.0 / std::max<size_t>(counts.Places(), 1);
    for (size_t index = 0; index < patterns.size(); ++index)
    {
        const std::string &pattern = patterns[index];
        if (pattern.empty())
            continue;
        const std::vector<unsigned> rarity = PrefixRarity(pattern);
        const size_t offset = WindowOffset(pattern, rarity, counts.Of(index), perPlace);
        offsetMin_ = std::min(offsetMin_, offset);
        offsetMax_ = std::max(offsetMax_, offset);
        AddWindowEntries(pattern, rarity, offset, AddPrefix(pattern, rarity), entries);
    }
    return entries;
}

// Where in pattern its window begins, kMaxOffset at most: where the sum of
// its blocks' shares is least, the earliest unless a later one is less by
// more than a thousandth.
size_t PatternMatcher::WindowOffset(const std::string &pattern, const std::vector<unsigned> &rarity,
                                    const uint32_t *seen, double perPlace) const
{
    // A block that other patterns hold too is common in the files they
    // came from, whatever its bytes say.
    auto blockShare = [&rarity, seen, perPlace](size_t at) {
        return std::max(Share(rarity[at + kBlock] - rarity[at]), (seen[at] - 1) * perPlace);
    };
    const size_t last = std::min(pattern.size() - window_, kMaxOffset);
    double windowShare = 0;
    for (size_t at = 0; at < stride_; ++at)
        windowShare += blockShare(at);
    double best = windowShare;
    size_t offset = 0;
    for (size_t at = 1; at <= last; ++at)
    {
        windowShare += blockShare(at + stride_ - 1) - blockShare(at - 1);
        if (windowShare < best * 0.999)
        {
            best = windowShare;
            offset = at;
        }
    }
    return offset;
}

// The candidate that pattern's blocks make: its first bytes, kVerifyLength
// at most, added to prefixes_, and the rarest 8 of them.
PatternMatcher::Candidate PatternMatcher::AddPrefix(const std::string &pattern,
                                                    const std::vector<unsigned> &rarity)
{
    Candidate candidate = {static_cast<uint32_t>(prefixes_.size()),
                           static_cast<uint32_t>(std::min(pattern.size(), kVerifyLength)), 0, 0,
                           0};
    prefixes_.append(pattern, 0, candidate.verified);
    for (size_t at = 1; at + kBlock <= candidate.verified; ++at)
        if (rarity[at + kBlock] - rarity[at] >
            rarity[candidate.rareAt + kBlock] - rarity[candidate.rareAt])
            candidate.rareAt = static_cast<uint32_t>(at);
    candidate.rare = BlockAt(reinterpret_cast<const uint8_t *>(pattern.data()) + candidate.rareAt);
    return candidate;
}

// An entry for each block of pattern's window at offset.
void PatternMatcher::AddWindowEntries(const std::string &pattern,
                                      const std::vector<unsigned> &rarity, size_t offset,
                                      const Candidate &candidate,
                                      std::vector<WindowEntry> &entries) const
{
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(pattern.data());
    for (size_t at = offset; at < offset + stride_; ++at)
    {
        WindowEntry entry = {BlockAt(bytes + at), kNoNeighbour, 0, candidate};
        entry.candidate.blockAt = static_cast<uint32_t>(at);
        FileUnderRarestNeighbour(pattern, rarity, at, entry);
        entries.push_back(entry);
    }
}

// Files the entry for the block at pattern[at] under the neighbour inside
// the pattern whose bytes outside the block are rarest; under none when no
// neighbour lies inside it.
void PatternMatcher::FileUnderRarestNeighbour(const std::string &pattern,
                                              const std::vector<unsigned> &rarity, size_t at,
                                              WindowEntry &entry)
{
    unsigned rarest = 0;
    for (unsigned n = 0; n < kNeighbourCount; ++n)
    {
        long long word = static_cast<long long>(at) + kNeighbours[n];
        if (word < 0 || static_cast<size_t>(word) + kBlock > pattern.size())
            continue;
        size_t from = static_cast<size_t>(word);
        unsigned outside = rarity[from + kBlock] - rarity[from];
        size_t overlapFrom = std::max(from, at), overlapTo = std::min(from, at) + kBlock;
        if (overlapFrom < overlapTo)
            outside -= rarity[overlapTo] - rarity[overlapFrom];
        if (entry.neighbour == kNoNeighbour || outside > rarest)
        {
            rarest = outside;
            entry.neighbour = n;
            entry.word = BlockAt(reinterpret_cast<const uint8_t *>(pattern.data()) + from);
        }
    }
}

// Each block sets two bits of one 32-bit word: a look-up reads one word
// and lets through far fewer blocks of no window than one bit would.
void PatternMatcher::FillBlockFilter(const std::vector<WindowEntry> &entries)
{
    const unsigned blockLog = TableLog(12, kMaxBlockLog, entries.size() * 32);
    blockShift_ = 32 - (blockLog - 5);
    blocks_.assign(size_t(1) << (blockLog - 5), 0);
    for (const WindowEntry &entry : entries)
        blocks_[Hash(entry.block) >> blockShift_] |= BlockBits(Hash(entry.block));
}

unsigned PatternMatcher::WordTableLog(size_t slots)
{
    return TableLog(4, std::numeric_limits<size_t>::digits - 1, slots + slots / 2);
}

// The tables' sizes, from how many blocks and slots the sorted entries
// hold: the slots' table is never fuller than two thirds, so that every
// probe in it meets an empty slot.
void PatternMatcher::SizeTables(const std::vector<WindowEntry> &entries)
{
    size_t blockCount = 0, slotCount = 0;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const bool newBlock = i == 0 || entries[i].block != entries[i - 1].block;
        blockCount += newBlock;
        slotCount += newBlock || !entries[i].SharesSlot(entries[i - 1]);
    }
    const unsigned maskLog = TableLog(12, kMaxMaskLog, blockCount * 8);
    maskShift_ = 32 - maskLog;
    neighbourMasks_.assign(size_t(1) << maskLog, 0);
    const unsigned wordBitLog = TableLog(12, kMaxWordBitLog, slotCount * 32);
    wordBitShift_ = 32 - (wordBitLog - 5);
    wordBits_.assign(size_t(1) << (wordBitLog - 5), 0);
    const unsigned wordLog = WordTableLog(slotCount);
    wordShift_ = 32 - wordLog;
    words_.assign(size_t(1) << wordLog, WordSlot());
    candidates_.reserve(entries.size());
}

// Files each run of sorted entries that share a slot: the neighbour's bit
// under the block, the slot with the run's candidates, the slot's bits.
void PatternMatcher::FileEntries(const std::vector<WindowEntry> &entries)
{
    for (size_t i = 0; i < entries.size();)
    {
        const WindowEntry &head = entries[i];
        size_t end = i;
        while (end < entries.size() && entries[end].SharesSlot(head))
            ++end;
        neighbourMasks_[MaskHash(head.block) >> maskShift_] |= uint8_t(1u << head.neighbour);
        WordSlot slot;
        slot.block = head.block;
        slot.word = head.word;
        slot.neighbour = head.neighbour;
        slot.first = static_cast<uint32_t>(candidates_.size());
        slot.count = static_cast<uint32_t>(end - i);
        for (size_t e = i; e < end; ++e)
            candidates_.push_back(entries[e].candidate);
        const uint32_t hash = WordHash(head.block, head.neighbour, head.word);
        wordBits_[hash >> wordBitShift_] |= BlockBits(hash);
        size_t at = hash >> wordShift_;
        while (words_[at].count != 0)
            at = (at + 1) & (words_.size() - 1);
        words_[at] = slot;
        i = end;
    }
}

// What the tables must hold, whether built or read from an image.

// The nodes' links stay inside the trie and lead to shallower nodes, so
// that Step ends and a node's depth never exceeds the bytes walked to it;
// the dense rows are those of the first nodes; every match names a pattern.
bool PatternMatcher::TrieIsSound(size_t patternCount) const
{
    const size_t count = nodes_.size();
    if (count == 0 || count > uint32_t(INT32_MAX) || edgeBytes_.size() != count ||
        denseCount_ < 1 || static_cast<size_t>(denseCount_) > count ||
        dense_.size() != static_cast<size_t>(denseCount_) * 256 || nodes_[0].depth != 0)
        return false;
    for (size_t n = 0; n < count; ++n)
    {
        const Node &node = nodes_[n];
        if (node.match < kNone || node.match >= static_cast<long long>(patternCount) ||
            node.fail < 0 || static_cast<size_t>(node.fail) >= count ||
            (n != 0 && nodes_[node.fail].depth >= node.depth) ||
            uint64_t(node.firstEdge) + node.edgeCount > count)
            return false;
        for (uint32_t e = 0; e < node.edgeCount; ++e)
            if (nodes_[node.firstEdge + e].depth != node.depth + 1)
                return false;
    }
    for (size_t i = 0; i < dense_.size(); ++i)
        if (dense_[i] < 0 || static_cast<size_t>(dense_[i]) >= count ||
            nodes_[dense_[i]].depth > nodes_[i / 256].depth + 1)
            return false;
    return true;
}

// Each pattern is spelt by the trie, by the moves that Step takes (a dense
// row, else the child; each one byte deeper), down to a node that reports
// a match. Needs a sound trie.
bool PatternMatcher::SpellsEvery(const std::vector<std::string> &patterns) const
{
    // Several patterns are followed side by side, so that their nodes are
    // fetched from memory at once.
    constexpr size_t kSideBySide = 8;
    for (size_t first = 0; first < patterns.size(); first += kSideBySide)
    {
        const size_t last = std::min(patterns.size(), first + kSideBySide);
        int node[kSideBySide] = {};
        size_t deepest = 0;
        for (size_t p = first; p < last; ++p)
            deepest = std::max(deepest, patterns[p].size());
        for (size_t i = 0; i < deepest; ++i)
            for (size_t p = first; p < last; ++p)
            {
                int &at = node[p - first];
                if (i >= patterns[p].size() || at < 0)
                    continue;
                const uint8_t byte = static_cast<uint8_t>(patterns[p][i]);
                at = at < denseCount_ ? dense_[static_cast<size_t>(at) * 256 + byte]
                                      : Child(at, byte);
                if (at >= 0 && nodes_[at].depth != i + 1)
                    at = kNone;
            }
        for (size_t p = first; p < last; ++p)
            if (!patterns[p].empty() &&
                (node[p - first] < 0 || nodes_[node[p - first]].match == kNone))
                return false;
    }
    return true;
}

namespace {

// A table indexed by the top bits of a 32-bit hash, hash >> shift.
template <typename T> bool IndexedByShift(const std::vector<T> &table, unsigned shift)
{
    return shift >= 1 && shift <= 31 && table.size() == (size_t(1) << (32 - shift));
}

} // namespace

// The filter, never where a pattern (the shortest of them given) is too
// short for it: its tables have the sizes their hashes index, every probe
// of the slots ends, and every candidate's bytes lie inside the prefixes.
bool PatternMatcher::FilterIsSound(size_t shortest) const
{
    const bool filtered = window_ != 0;
    if (filtered && shortest < kMinFilteredLength)
        return false;
    if (!filtered)
        return blocks_.empty() && words_.empty() && candidates_.empty();
    if (window_ < kBlock || window_ > kMaxWindow || window_ > shortest ||
        stride_ != window_ - kBlock + 1 || offsetMin_ > offsetMax_ || offsetMax_ > kMaxOffset ||
        !IndexedByShift(blocks_, blockShift_) || !IndexedByShift(neighbourMasks_, maskShift_) ||
        !IndexedByShift(wordBits_, wordBitShift_) || !IndexedByShift(words_, wordShift_))
        return false;
    bool emptySlot = false;
    for (const WordSlot &slot : words_)
    {
        emptySlot = emptySlot || slot.count == 0;
        if (uint64_t(slot.first) + slot.count > candidates_.size())
            return false;
    }
    if (!emptySlot)   // a probe for a block no slot holds would never end
        return false;
    for (const Candidate &candidate : candidates_)
        if (uint64_t(candidate.prefixAt) + candidate.verified > prefixes_.size() ||
            uint64_t(candidate.rareAt) + kBlock > candidate.verified)
            return false;
    return true;
}

PatternMatcher::Verdict PatternMatcher::MayMatchAt(const uint8_t *data, size_t size, size_t p,
                                                   unsigned long long *work) const
{
    const uint64_t block = BlockAt(data + p);
    const unsigned neighbours = neighbourMasks_[MaskHash(block) >> maskShift_];
    *work += kProbeWork;
    Verdict verdict = Verdict::kNoEntry;
    // A look-up compares kMaxCompared candidates at most, over all the
    // neighbours: a slot that would take it past that is the automaton's.
    uint32_t compared = 0;
    for (unsigned n = 0; n < kNeighbourCount + 1; ++n)
    {
        if (!(neighbours >> n & 1))
            continue;
        uint64_t word = 0;
        if (n != kNoNeighbour)
        {
            // Bytes outside the piece cannot be told: maybe.
            long long from = static_cast<long long>(p) + kNeighbours[n];
            if (from < 0 || static_cast<size_t>(from) + kBlock > size)
                return Verdict::kMaybe;
            word = BlockAt(data + from);
        }
        const WordSlot *slot = FindSlot(block, n, word, work);
        if (!slot)
            continue;
        verdict = Verdict::kNoCandidate;
        if (slot->count > kMaxCompared - compared)
            return Verdict::kMaybe;
        compared += slot->count;
        if (CompareCandidates(*slot, data, size, p, work) == Verdict::kMaybe)
            return Verdict::kMaybe;
    }
    return verdict;
}

const PatternMatcher::WordSlot *PatternMatcher::FindSlot(uint64_t block, unsigned neighbour,
                                                         uint64_t word,
                                                         unsigned long long *work) const
{
    *work += kProbeWork;
    const uint32_t hash = WordHash(block, neighbour, word);
    const uint32_t bits = BlockBits(hash);
    if ((wordBits_[hash >> wordBitShift_] & bits) != bits)
        return nullptr;
    // The table always has an empty slot, so the probe ends.
    for (size_t at = hash >> wordShift_;; at = (at + 1) & (words_.size() - 1))
    {
        const WordSlot &entry = words_[at];
        if (entry.count == 0)
            return nullptr;
        if (entry.block == block && entry.word == word && entry.neighbour == neighbour)
            return &entry;
    }
}

// Each candidate's first bytes, from where its pattern would start, against
// the piece: its rarest word first, then all `verified` of them. A start
// before the piece, or bytes past its end, cannot be told: maybe.
PatternMatcher::Verdict PatternMatcher::CompareCandidates(const WordSlot &slot,
                                                          const uint8_t *data, size_t size,
                                                          size_t p, unsigned long long *work) const
{
    for (uint32_t i = 0; i < slot.count; ++i)
    {
        const Candidate &candidate = candidates_[slot.first + i];
        if (p < candidate.blockAt)
            return Verdict::kMaybe;
        const size_t start = p - candidate.blockAt;
        if (start + candidate.verified > size)
            return Verdict::kMaybe;
        *work += kCandidateWork;
        if (BlockAt(data + start + candidate.rareAt) != candidate.rare)
            continue;
        *work += candidate.verified / kBytesPerCompareUnit;
        if (std::memcmp(data + start, prefixes_.data() + candidate.prefixAt, candidate.verified) ==
            0)
            return Verdict::kMaybe;
    }
    return Verdict::kNoCandidate;
}

int PatternMatcher::Run(int &state, const uint8_t *data, size_t from, size_t size, size_t *at,
                        long long stopAfter, unsigned long long *walked) const
{
    for (size_t i = from; i < size;)
    {
        state = Step(state, data[i++]);
        const Node &node = nodes_[state];
        if (node.match >= 0)
        {
            *at = i;
            *walked += i - from;
            return node.match;
        }
        if (stopAfter >= 0 && static_cast<long long>(i - node.depth) > stopAfter)
        {
            *at = i;
            *walked += i - from;
            return kNone;
        }
    }
    *at = size;
    *walked += size - from;
    return kNone;
}

int PatternMatcher::Feed(Cursor &cursor, const uint8_t *data, size_t size, size_t *end) const
{
    size_t at = 0;
    int found = FeedPiece(cursor, data, size, at);
    if (end)
        *end = at;
    return found;
}

int PatternMatcher::FeedPiece(Cursor &cursor, const uint8_t *data, size_t size, size_t &at) const
{
    if (nodes_.size() == 1)
    {
        at = size;   // no pattern: nothing to walk for
        return kNone;
    }
    unsigned long long walkedBytes = 0, work = 0;
    const int found = FilterPiece(cursor.state, data, size, at, walkedBytes, work);
    cursor.walked += walkedBytes;
    cursor.tableWork += work;
    return found;
}

// How the walk follows a block that the bitmap holds.
enum class PatternMatcher::Follow
{
    kNot,              // its starts are concluded, or the tables refuse them
    kCandidates,       // a candidate agrees: walk its starts
    kDeep,             // the automaton is past it and deep in a match: walk on
    kBudgetSpent,      // the tables spent their budget: walk on further
};

// Where a filtered walk of one piece stands, between the blocks it looks
// up. These hold together at every step:
// - the automaton stands at `walked`, in `state`, and follows every start
//   from `concluded` = walked - depth(state) on; no match starts before
//   `concluded` (the automaton walked past it, or the tables refused every
//   pattern there);
// - a match that starts at s has its window's blocks at s + offset ..
//   s + offset + stride - 1, its offset between offsetMin_ and offsetMax_,
//   so the blocks looked up one stride apart from FilterPiece's `p` on
//   meet every window of a start from `concluded` on: p never lies past
//   concluded + offsetMin_ + stride - 1;
// - a state deeper than kVerifyLength is a partial match longer than any
//   candidate's compared bytes, which the tables cannot tell apart: the
//   automaton walks on there (kDeep) instead of asking them.
struct PatternMatcher::FilterState
{
    int state;
    size_t walked;
    size_t concluded;

    // The bytes around the last block the tables held no entry for at
    // all. Whether they hold one depends on the bytes from 8 before the
    // block to 8 after it alone: in a run of one block (zeros, padding)
    // they are asked once.
    struct
    {
        uint64_t before, block, after;
        bool valid;
    } refused;

    // The tables' budget: what they spent since `credited`, where it was
    // last renewed. Spent, the automaton walks on walkOnLength bytes.
    unsigned long long spentFrom;
    size_t credited;
    size_t walkOnLength;

    static bool Inside(size_t size, size_t q) { return q >= kBlock && q + 2 * kBlock <= size; }

    bool Refused(const uint8_t *data, size_t size, size_t q) const
    {
        return Inside(size, q) && refused.valid && refused.block == BlockAt(data + q) &&
               refused.before == BlockAt(data + q - kBlock) &&
               refused.after == BlockAt(data + q + kBlock);
    }

    void Refuse(const uint8_t *data, size_t size, size_t q)
    {
        if (Inside(size, q))
            refused = {BlockAt(data + q - kBlock), BlockAt(data + q), BlockAt(data + q + kBlock),
                       true};
    }

    // Whether the tables have spent more than their allowance and their
    // share of the bytes since `credited`; if so, how far the walk goes on:
    // twice as far as the last time when that was within its length.
    bool BudgetSpent(unsigned long long work, size_t q)
    {
        // A block may lie before where the last walk-on stopped, among the
        // starts still open there.
        const size_t passed = q > credited ? q - credited : 0;
        if (work - spentFrom <= kTableAllowance + passed / kBytesPerUnit)
            return false;
        walkOnLength = passed < walkOnLength ? std::min(2 * walkOnLength, kMaxWalkOn) : kWalkOn;
        return true;
    }

    void RenewBudget(unsigned long long work)
    {
        spentFrom = work;
        credited = walked;
    }
};

// A match in progress from the last piece is followed until every one
// still open started within this piece; pos is where that is, or the
// match's end.
int PatternMatcher::FollowCarried(int &state, const uint8_t *data, size_t size, size_t &pos,
                                  unsigned long long &walkedBytes) const
{
    pos = 0;
    int found = kNone;
    while (pos < size && static_cast<size_t>(nodes_[state].depth) > pos)
    {
        state = Step(state, data[pos++]);
        if (nodes_[state].match >= 0)
        {
            found = nodes_[state].match;
            break;
        }
    }
    walkedBytes += pos;
    return found;
}

// The common case, kept tight: no pattern's window holds any of the next
// kBatch blocks, one stride apart from p. They are looked up together, so
// that the look-ups overlap in the cache instead of waiting on each other.
// Bit i set: the block at the old p + i * stride is in the bitmap. p moves
// past the blocks looked up. Inlined: it is the loop that nearly every
// byte of a piece passes through.
__attribute__((always_inline)) inline unsigned PatternMatcher::LookUpBlocks(const uint8_t *data, size_t size, size_t &p) const
{
    const size_t stride = stride_;
    const uint32_t *blocks = blocks_.data();
    const unsigned blockShift = blockShift_;
    unsigned found = 0;
    if (p + (kBatch - 1) * stride + kBlock <= size)
    {
        for (unsigned i = 0; i < kBatch; ++i)
            found |= Test(blocks, blockShift, BlockAt(data + p + i * stride)) << i;
        p += kBatch * stride;
    }
    else
    {
        found = Test(blocks, blockShift, BlockAt(data + p));
        p += stride;
    }
    return found;
}

// Whether and how the walk follows the block at q that the bitmap holds.
// Unless the automaton is past the block and deep in a match, or the
// tables have spent their budget, the tables' candidates must agree first.
PatternMatcher::Follow PatternMatcher::JudgeBlock(FilterState &s, const uint8_t *data,
                                                  size_t size, size_t q,
                                                  unsigned long long &work) const
{
    if (q - offsetMin_ < s.concluded)
        return Follow::kNot;
    if (s.walked > q && static_cast<size_t>(nodes_[s.state].depth) >= kVerifyLength)
        return Follow::kDeep;
    if (s.BudgetSpent(work, q))
        return Follow::kBudgetSpent;
    if (s.Refused(data, size, q))
        return Follow::kNot;
    const Verdict verdict = MayMatchAt(data, size, q, &work);
    if (verdict != Verdict::kMaybe)
    {
        if (verdict == Verdict::kNoEntry)
            s.Refuse(data, size, q);
        return Follow::kNot;
    }
    work += kRunWork;
    return Follow::kCandidates;
}

// Walks the starts that the block at q could belong to, q - reach to
// q - offsetMin_, and on past them as `how` says. The automaton goes on
// where it stands when that is among those starts, as it follows every
// start from `concluded` on; when it stands before them, the starts in
// between hold no match, and it begins afresh at the first.
int PatternMatcher::WalkFor(FilterState &s, Follow how, const uint8_t *data, size_t size, size_t q,
                            size_t &at, unsigned long long &walkedBytes) const
{
    const size_t reach = offsetMax_ + stride_ - 1;   // from a block back to its earliest start
    const size_t first = q > reach ? q - reach : 0;
    if (s.walked <= first)
    {
        s.state = 0;
        s.walked = first;
    }
    size_t stop = std::max(q - offsetMin_, s.walked);
    if (how == Follow::kBudgetSpent)
        stop += s.walkOnLength;
    else if (how == Follow::kDeep || static_cast<size_t>(nodes_[s.state].depth) >= kVerifyLength)
        stop += kWalkOn;
    return Run(s.state, data, s.walked, size, &at, static_cast<long long>(stop), &walkedBytes);
}

int PatternMatcher::FilterPiece(int &cursorState, const uint8_t *data, size_t size, size_t &at,
                                unsigned long long &walkedBytes, unsigned long long &work) const
{
    if (!Filtered())
        return Run(cursorState, data, 0, size, &at, -1, &walkedBytes);

    size_t pos = 0;
    int found = FollowCarried(cursorState, data, size, pos, walkedBytes);
    if (found >= 0 || static_cast<size_t>(nodes_[cursorState].depth) > pos)
    {
        at = pos;   // a match, or one still open at the end of the piece
        return found;
    }

    const size_t concluded = pos - nodes_[cursorState].depth;
    // The next block to look up: kept here, apart from the rest, so that
    // the tight loop holds it in a register.
    size_t p = concluded + offsetMin_ + stride_ - 1;
    FilterState s = {cursorState, pos, concluded, {0, 0, 0, false}, work, p, kWalkOn};
    while (p + kBlock <= size)
    {
        const size_t base = p;
        for (unsigned hits = LookUpBlocks(data, size, p); hits != 0; hits &= hits - 1)
        {
            const size_t q = base + static_cast<size_t>(__builtin_ctz(hits)) * stride_;
            const Follow how = JudgeBlock(s, data, size, q, work);
            if (how == Follow::kNot)
                continue;
            const int match = WalkFor(s, how, data, size, q, at, walkedBytes);
            if (match >= 0 || at == size)
            {
                cursorState = s.state;
                return match;
            }
            s.walked = at;
            s.concluded = at - nodes_[s.state].depth;
            // Every window of a start from `concluded` on still ends at or
            // after this block.
            p = std::max(p, s.concluded + offsetMin_ + stride_ - 1);
            if (how == Follow::kBudgetSpent)
                s.RenewBudget(work);
        }
    }

    // The last starts, whose blocks lie past the ones looked up, are walked
    // to the end of the piece.
    const size_t reach = offsetMax_ + stride_ - 1;
    const size_t first = p > reach ? p - reach : 0;
    if (s.walked <= first)
    {
        s.state = 0;
        s.walked = first;
    }
    found = Run(s.state, data, s.walked, size, &at, -1, &walkedBytes);
    cursorState = s.state;
    return found;
}
