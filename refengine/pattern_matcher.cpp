#include "refengine/pattern_matcher.h"

#include <algorithm>
#include <deque>

int PatternMatcher::Child(int node, uint8_t byte) const
{
    if (node == 0)
        return rootNext_[byte];
    const auto &next = nodes_[node].next;
    auto found = std::lower_bound(next.begin(), next.end(), std::make_pair(byte, 0));
    if (found != next.end() && found->first == byte)
        return found->second;
    return -1;
}

PatternMatcher::PatternMatcher(const std::vector<std::string> &patterns) : nodes_(1)
{
    // The trie of all patterns.
    for (size_t p = 0; p < patterns.size(); ++p)
    {
        int node = 0;
        for (char c : patterns[p])
        {
            uint8_t byte = static_cast<uint8_t>(c);
            auto &next = nodes_[node].next;
            auto found = std::lower_bound(next.begin(), next.end(), std::make_pair(byte, 0));
            if (found != next.end() && found->first == byte)
            {
                node = found->second;
                continue;
            }
            int child = static_cast<int>(nodes_.size());
            next.insert(found, {byte, child});
            nodes_.emplace_back();
            node = child;
        }
        if (node != 0 && nodes_[node].match < 0)
            nodes_[node].match = static_cast<int>(p);
    }

    std::fill(std::begin(rootNext_), std::end(rootNext_), 0);
    for (const auto &edge : nodes_[0].next)
        rootNext_[edge.first] = edge.second;

    // Failure links, breadth first: the longest proper suffix in the trie.
    std::deque<int> queue;
    for (const auto &edge : nodes_[0].next)
        queue.push_back(edge.second);
    while (!queue.empty())
    {
        int node = queue.front();
        queue.pop_front();
        for (const auto &edge : nodes_[node].next)
        {
            int fail = nodes_[node].fail;
            int target;
            while ((target = Child(fail, edge.first)) < 0)
                fail = nodes_[fail].fail;
            nodes_[edge.second].fail = target;
            if (nodes_[edge.second].match < 0)
                nodes_[edge.second].match = nodes_[target].match;
            queue.push_back(edge.second);
        }
    }
}

int PatternMatcher::Feed(Cursor &cursor, const uint8_t *data, size_t size) const
{
    int state = cursor.state;
    for (size_t i = 0; i < size; ++i)
    {
        int next;
        while ((next = Child(state, data[i])) < 0)
            state = nodes_[state].fail;
        state = next;
        if (nodes_[state].match >= 0)
        {
            cursor.state = state;
            return nodes_[state].match;
        }
    }
    cursor.state = state;
    return -1;
}
