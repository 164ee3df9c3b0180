#include "refengine/pattern_matcher.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Nodes this shallow get a full row of 256 moves: the root and its
// children, where a walk over ordinary data spends nearly all its steps.
constexpr int kDenseDepth = 2;

// The longest prefix of the patterns that the block filter covers; longer
// windows mean longer strides but fuller bitmaps.
constexpr size_t kMaxWindow = 32;

// A bitmap of about perEntry bits for each of entries, a power of two
// between 2^12 and 2^maxLog bits; gives the shift that maps a hash onto it.
std::vector<uint32_t> Bitmap(size_t entries, size_t perEntry, unsigned maxLog, unsigned &shift)
{
    unsigned log = 12;
    while (log < maxLog && (size_t(1) << log) < entries * perEntry)
        ++log;
    shift = 32 - log;
    return std::vector<uint32_t>((size_t(1) << log) / 32);
}

} // namespace

uint32_t PatternMatcher::BlockAt(const uint8_t *bytes)
{
    uint32_t block;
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
                return edgeTargets_[n.firstEdge + i];
        return kNone;
    }
    const uint8_t *found = std::lower_bound(bytes, bytes + n.edgeCount, byte);
    if (found != bytes + n.edgeCount && *found == byte)
        return edgeTargets_[n.firstEdge + (found - bytes)];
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

PatternMatcher::PatternMatcher(const std::vector<std::string> &patterns)
{
    // The trie, built from the patterns in sorted order: the nodes of each
    // past its common prefix with the one before are new, and every node's
    // children come in the order of their bytes. Equal patterns sort by
    // index, so the first of them owns the node. An empty pattern never
    // matches.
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
    std::sort(sorted.begin(), sorted.end(), [&patterns](size_t a, size_t b) {
        int order = patterns[a].compare(patterns[b]);
        return order != 0 ? order < 0 : a < b;
    });
    struct TrieNode
    {
        int firstChild = kNone;
        int lastChild = kNone;
        int nextSibling = kNone;
        uint8_t byte = 0;
        int match = kNone;
    };
    std::vector<TrieNode> trie(1);
    std::vector<int> path(1, 0);   // the nodes of the pattern before, by depth
    const std::string *previous = nullptr;
    for (size_t p : sorted)
    {
        const std::string &pattern = patterns[p];
        size_t common = 0;
        while (previous && common < pattern.size() && common < previous->size() &&
               pattern[common] == (*previous)[common])
            ++common;
        path.resize(common + 1);
        for (size_t depth = common; depth < pattern.size(); ++depth)
        {
            int child = static_cast<int>(trie.size());
            trie.emplace_back();
            trie.back().byte = static_cast<uint8_t>(pattern[depth]);
            TrieNode &parent = trie[path[depth]];
            if (parent.lastChild == kNone)
                parent.firstChild = child;
            else
                trie[parent.lastChild].nextSibling = child;
            parent.lastChild = child;
            path.push_back(child);
        }
        int node = path[pattern.size()];
        if (trie[node].match == kNone)
            trie[node].match = static_cast<int>(p);
        previous = &pattern;
    }

    // Nodes are numbered breadth first, so that the shallow ones, where a
    // walk spends nearly all its steps, lie together in memory and the
    // dense rows belong to the first numbers.
    std::vector<int> order(1, 0);
    std::vector<int> number(trie.size());
    for (size_t i = 0; i < order.size(); ++i)
    {
        number[order[i]] = static_cast<int>(i);
        for (int child = trie[order[i]].firstChild; child != kNone;
             child = trie[child].nextSibling)
            order.push_back(child);
    }
    nodes_.resize(trie.size());
    for (size_t n = 0; n < order.size(); ++n)
    {
        const TrieNode &from = trie[order[n]];
        Node &node = nodes_[n];
        node.match = from.match;
        node.firstEdge = static_cast<uint32_t>(edgeBytes_.size());
        for (int child = from.firstChild; child != kNone; child = trie[child].nextSibling)
        {
            edgeBytes_.push_back(trie[child].byte);
            edgeTargets_.push_back(number[child]);
        }
        node.edgeCount = static_cast<uint32_t>(edgeBytes_.size()) - node.firstEdge;
    }

    // In that order: depths, failure links (the longest proper suffix in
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
            Node &child = nodes_[edgeTargets_[node.firstEdge + e]];
            child.depth = node.depth + 1;
            child.fail = n == 0 ? 0 : Step(node.fail, edgeBytes_[node.firstEdge + e]);
            if (child.match == kNone)
                child.match = nodes_[child.fail].match;
        }
    }

    if (shortest < kMinFilteredLength)
        return;
    window_ = std::min(shortest, kMaxWindow);
    stride_ = window_ - kBlock + 1;
    size_t counted = 0;
    for (const std::string &p : patterns)
        counted += !p.empty();
    blocks_ = Bitmap(counted * stride_, 32, 23, blockShift_);
    heads_ = Bitmap(counted, 64, 22, headShift_);
    for (const std::string &p : patterns)
    {
        if (p.empty())
            continue;
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(p.data());
        Set(heads_, headShift_, BlockAt(bytes));
        for (size_t at = 0; at + kBlock <= window_; ++at)
            Set(blocks_, blockShift_, BlockAt(bytes + at));
    }
}

int PatternMatcher::Run(int &state, const uint8_t *data, size_t from, size_t size, size_t *at,
                        long long stopAfter) const
{
    for (size_t i = from; i < size;)
    {
        state = Step(state, data[i++]);
        const Node &node = nodes_[state];
        if (node.match >= 0)
        {
            *at = i;
            return node.match;
        }
        if (stopAfter >= 0 && static_cast<long long>(i - node.depth) > stopAfter)
        {
            *at = i;
            return kNone;
        }
    }
    *at = size;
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
    if (!Filtered())
        return Run(cursor.state, data, 0, size, &at, -1);

    // A match in progress from the last piece is followed until every one
    // still open started within this piece.
    int state = cursor.state;
    size_t pos = 0;
    while (pos < size && static_cast<size_t>(nodes_[state].depth) > pos)
    {
        state = Step(state, data[pos++]);
        if (nodes_[state].match >= 0)
        {
            cursor.state = state;
            at = pos;
            return nodes_[state].match;
        }
    }
    if (static_cast<size_t>(nodes_[state].depth) > pos)
    {
        cursor.state = state;
        return kNone;
    }

    // Starts before `covered` hold no match. The block at p is in the
    // window of every start from p - (window_ - kBlock) to p, so blocks one
    // stride apart leave no start unchecked.
    size_t covered = pos - nodes_[state].depth;
    size_t p = covered + window_ - kBlock;
    const uint32_t *blocks = blocks_.data();
    const unsigned blockShift = blockShift_;
    const size_t stride = stride_;
    while (p + kBlock <= size)
    {
        // The common case, kept tight: no pattern's window holds the block.
        if (!Test(blocks, blockShift, BlockAt(data + p)))
        {
            p += stride;
            continue;
        }
        covered = p - (stride - 1);
        size_t start = covered;
        while (start <= p && !Test(heads_.data(), headShift_, BlockAt(data + start)))
            ++start;
        if (start > p)
        {
            p += stride;
            continue;
        }
        // From the root at start, the automaton sees every match that
        // starts there or later; it stops once none begun by p is open.
        state = 0;
        int found = Run(state, data, start, size, &at, static_cast<long long>(p));
        if (found >= 0 || at == size)
        {
            cursor.state = state;
            return found;
        }
        covered = at - nodes_[state].depth;
        p = covered + window_ - kBlock;
    }

    // The last starts, whose windows run past this piece.
    covered = std::max(covered, p - (stride - 1));
    state = 0;
    int found = Run(state, data, covered, size, &at, -1);
    cursor.state = state;
    return found;
}
