#include "engines/reference/pattern_matcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// How often each block a window may hold turns up among those of all the
// patterns: the patterns are a sample of the files they were cut from.
// Only the places within the first `reach` bytes of each are counted, so
// that long patterns cost no more than short ones.
class BlockCounts
{
public:
    BlockCounts(const std::vector<std::string> &patterns, size_t reach)
        : first_(patterns.size() + 1)
    {
        // Each place as its block's 32-bit hash above its index in counts_,
        // sorted by the hash: two blocks of one hash count as one, which
        // only makes an estimate a little high. Sorted by radix, 11 bits a
        // pass: a comparison sort of every place costs far more.
        std::vector<uint64_t> places;
        for (size_t p = 0; p < patterns.size(); ++p)
        {
            first_[p] = static_cast<uint32_t>(counts_.size());
            const std::string &pattern = patterns[p];
            const size_t length = std::min(pattern.size(), reach);
            const size_t blocks = length >= 8 ? length - 7 : 0;
            for (size_t at = 0; at < blocks; ++at)
            {
                uint64_t block;
                std::memcpy(&block, pattern.data() + at, sizeof block);
                const uint32_t low = static_cast<uint32_t>(block);
                const uint32_t high = static_cast<uint32_t>(block >> 32);
                const uint32_t hash = (low ^ (high * 0x85EBCA6Bu)) * 0x9E3779B1u;
                places.push_back(uint64_t(hash) << 32 | (counts_.size() + at));
            }
            counts_.resize(counts_.size() + blocks, 0);
        }
        first_[patterns.size()] = static_cast<uint32_t>(counts_.size());
        std::vector<uint64_t> other(places.size());
        for (unsigned shift = 32; shift < 64; shift += 11)
        {
            size_t starts[2048] = {};
            for (uint64_t place : places)
                ++starts[(place >> shift) & 2047];
            size_t sum = 0;
            for (size_t &start : starts)
            {
                const size_t count = start;
                start = sum;
                sum += count;
            }
            for (uint64_t place : places)
                other[starts[(place >> shift) & 2047]++] = place;
            places.swap(other);
        }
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

    // By place in pattern p (where a block of 8 bytes begins, within the
    // reach), how many places of all patterns hold its block.
    const uint32_t *Of(size_t p) const { return counts_.data() + first_[p]; }
    size_t Places() const { return places_; }

private:
    std::vector<uint32_t> first_;
    std::vector<uint32_t> counts_;
    size_t places_ = 0;
};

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

PatternMatcher::PatternMatcher(const std::vector<std::string> &patterns, Walk walk)
{
    // The patterns in sorted order; equal patterns sort by index, so that
    // the first of them owns their node. An empty pattern never matches.
    std::vector<size_t> sorted;
    size_t shortest = 0;
    for (size_t p = 0; p < patterns.size(); ++p)
    {
        if (patterns[p].empty())
            continue;
        longest_ = std::max(longest_, patterns[p].size());
        sorted.push_back(p);
        shortest = shortest ? std::min(shortest, patterns[p].size()) : patterns[p].size();
    }
    if (longest_ > kMaxPatternLength)
        throw std::length_error("a pattern longer than the matcher takes");
    std::sort(sorted.begin(), sorted.end(), [&patterns](size_t a, size_t b) {
        int order = patterns[a].compare(patterns[b]);
        return order != 0 ? order < 0 : a < b;
    });

    // The trie's nodes are made in the order of the sorted patterns, each
    // past the common prefix with the pattern before, which is depth first
    // with children in the order of their bytes. Within one depth that is
    // the order of a walk breadth first, so a count of the nodes at each
    // depth numbers them breadth first: the shallow ones, where a walk
    // spends nearly all its steps, lie together in memory, the dense rows
    // belong to the first numbers, and each node's children are
    // consecutive numbers. A first pass counts, the second makes the nodes
    // in their places, with nothing kept beside them.
    auto commonPrefix = [](const std::string *previous, const std::string &pattern) {
        size_t common = 0;
        while (previous && common < pattern.size() && common < previous->size() &&
               pattern[common] == (*previous)[common])
            ++common;
        return common;
    };
    std::vector<uint32_t> next(longest_ + 2, 0);   // nodes at each depth, then the next number
    next[0] = 1;
    const std::string *previous = nullptr;
    for (size_t p : sorted)
    {
        for (size_t depth = commonPrefix(previous, patterns[p]); depth < patterns[p].size(); ++depth)
            ++next[depth + 1];
        previous = &patterns[p];
    }
    uint32_t total = 0;
    for (uint32_t &count : next)
    {
        const uint32_t here = count;
        count = total;
        total += here;
    }
    nodes_.resize(total);
    edgeBytes_.resize(total);
    std::vector<uint32_t> path(1, 0);   // the nodes of the pattern before, by depth
    previous = nullptr;
    for (size_t p : sorted)
    {
        const std::string &pattern = patterns[p];
        path.resize(commonPrefix(previous, pattern) + 1);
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

    // In that order: failure links (the longest proper suffix in
    // the trie), matches inherited from them, and the dense rows, which
    // need the rows of the shallower nodes that the links lead to.
    for (size_t n = 0; n < nodes_.size(); ++n)
    {
        Node &node = nodes_[n];
        if (node.depth < kDenseDepth)
        {
            denseCount_ = static_cast<int>(n) + 1;
            dense_.resize(dense_.size() + 256);
            int *row = &dense_[n * 256];
            for (int byte = 0; byte < 256; ++byte)
            {
                int child = Child(static_cast<int>(n), static_cast<uint8_t>(byte));
                row[byte] = child >= 0 ? child : n == 0 ? 0 : Step(node.fail, static_cast<uint8_t>(byte));
            }
        }
        for (uint32_t e = 0; e < node.edgeCount; ++e)
        {
            Node &child = nodes_[node.firstEdge + e];
            child.fail = n == 0 ? 0 : Step(node.fail, edgeBytes_[node.firstEdge + e]);
            if (child.match == kNone)
                child.match = nodes_[child.fail].match;
        }
    }

    if (walk == Walk::kSkipping && shortest >= kMinFilteredLength)
    {
        window_ = std::min(shortest, kMaxWindow);
        stride_ = window_ - kBlock + 1;
        ChooseWindows(patterns);
    }
}

void PatternMatcher::ChooseWindows(const std::vector<std::string> &patterns)
{
    // Each pattern's window is where the expected share of places that its
    // blocks turn up in, which is what the bitmap lets through, is least.
    // Each of its blocks makes a candidate, filed under the block and the
    // rarest 8 bytes of the pattern at one of kNeighbours from it.
    struct Entry
    {
        uint64_t block;
        unsigned neighbour;   // index in kNeighbours, or kNoNeighbour
        uint64_t word;
        Candidate candidate;
    };
    std::vector<Entry> entries;
    offsetMin_ = kMaxOffset;
    const BlockCounts counts(patterns, kMaxOffset + kMaxWindow);
    const double perPlace = 1.0 / std::max<size_t>(counts.Places(), 1);
    for (size_t index = 0; index < patterns.size(); ++index)
    {
        const std::string &pattern = patterns[index];
        if (pattern.empty())
            continue;
        const std::vector<unsigned> rarity = PrefixRarity(pattern);
        const uint32_t *seen = counts.Of(index);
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
        offsetMin_ = std::min(offsetMin_, offset);
        offsetMax_ = std::max(offsetMax_, offset);

        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(pattern.data());
        Candidate candidate = {static_cast<uint32_t>(prefixes_.size()),
                               static_cast<uint32_t>(std::min(pattern.size(), kVerifyLength)),
                               0, 0, 0};
        prefixes_.append(pattern, 0, candidate.verified);
        for (size_t at = 1; at + kBlock <= candidate.verified; ++at)
            if (rarity[at + kBlock] - rarity[at] >
                rarity[candidate.rareAt + kBlock] - rarity[candidate.rareAt])
                candidate.rareAt = static_cast<uint32_t>(at);
        candidate.rare = BlockAt(bytes + candidate.rareAt);
        for (size_t at = offset; at < offset + stride_; ++at)
        {
            Entry entry = {BlockAt(bytes + at), kNoNeighbour, 0, candidate};
            entry.candidate.blockAt = static_cast<uint32_t>(at);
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
                    entry.word = BlockAt(bytes + from);
                }
            }
            entries.push_back(entry);
        }
    }

    // Each block sets two bits of one 32-bit word: a look-up reads one word
    // and lets through far fewer blocks of no window than one bit would.
    unsigned blockLog = 12;
    while (blockLog < kMaxBlockLog && (size_t(1) << blockLog) < entries.size() * 32)
        ++blockLog;
    blockShift_ = 32 - (blockLog - 5);
    blocks_.assign(size_t(1) << (blockLog - 5), 0);
    for (const Entry &entry : entries)
        blocks_[Hash(entry.block) >> blockShift_] |= BlockBits(Hash(entry.block));

    // The tables: by block, the neighbours that its candidates are filed
    // under; and for each block and neighbour's word, its candidates, with
    // a bitmap of the same in front.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.block != b.block ? a.block < b.block
               : a.neighbour != b.neighbour ? a.neighbour < b.neighbour
                                            : a.word < b.word;
    });
    size_t blockCount = 0, wordCount = 0;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        bool newBlock = i == 0 || entries[i].block != entries[i - 1].block;
        blockCount += newBlock;
        wordCount += newBlock || entries[i].neighbour != entries[i - 1].neighbour ||
                     entries[i].word != entries[i - 1].word;
    }
    unsigned maskLog = 12;
    while (maskLog < kMaxMaskLog && (size_t(1) << maskLog) < blockCount * 8)
        ++maskLog;
    maskShift_ = 32 - maskLog;
    neighbourMasks_.assign(size_t(1) << maskLog, 0);
    unsigned wordBitLog = 12;
    while (wordBitLog < kMaxWordBitLog && (size_t(1) << wordBitLog) < wordCount * 32)
        ++wordBitLog;
    wordBitShift_ = 32 - (wordBitLog - 5);
    wordBits_.assign(size_t(1) << (wordBitLog - 5), 0);
    unsigned wordLog = 4;
    while ((size_t(1) << wordLog) < wordCount + wordCount / 2)
        ++wordLog;
    wordShift_ = 32 - wordLog;
    words_.assign(size_t(1) << wordLog, WordSlot());
    candidates_.reserve(entries.size());
    for (size_t i = 0; i < entries.size();)
    {
        const Entry &head = entries[i];
        size_t end = i;
        while (end < entries.size() && entries[end].block == head.block &&
               entries[end].neighbour == head.neighbour && entries[end].word == head.word)
            ++end;
        neighbourMasks_[MaskHash(head.block) >> maskShift_] |= uint8_t(1u << head.neighbour);
        WordSlot word;
        word.block = head.block;
        word.word = head.word;
        word.neighbour = head.neighbour;
        word.first = static_cast<uint32_t>(candidates_.size());
        word.count = static_cast<uint32_t>(end - i);
        for (size_t e = i; e < end; ++e)
            candidates_.push_back(entries[e].candidate);
        const uint32_t hash = WordHash(head.block, head.neighbour, head.word);
        wordBits_[hash >> wordBitShift_] |= BlockBits(hash);
        size_t at = hash >> wordShift_;
        while (words_[at].count != 0)
            at = (at + 1) & (words_.size() - 1);
        words_[at] = word;
        i = end;
    }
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
